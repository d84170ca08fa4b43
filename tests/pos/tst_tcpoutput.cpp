#include "pos/TCPOutput.h"

#include "tests/shared/ServerSide.h"
#include "tests/shared/StreamClient.h"

#include <QTcpServer>
#include <QTemporaryFile>
#include <QtTest>

#include <memory>
#include <vector>

#include <cstdio>
#include <unistd.h>

namespace {

// Redirects file descriptor 2 into a temporary file for as long as it lives.
class StderrCapture
{
public:
    StderrCapture()
    {
        file.open();
        std::fflush(stderr);
        saved = ::dup(2);
        ::dup2(file.handle(), 2);
    }
    ~StderrCapture() { Finish(); }

    QByteArray Finish()
    {
        if (saved >= 0) {
            std::fflush(stderr);
            ::dup2(saved, 2);
            ::close(saved);
            saved = -1;
        }
        QFile copy(file.fileName());
        copy.open(QIODevice::ReadOnly);
        return copy.readAll();
    }

private:
    QTemporaryFile file;
    int saved = -1;
};

} // namespace

class tst_TCPOutput : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void everyClientGetsExactBytes_data();
    void everyClientGetsExactBytes();
    void lateClientGetsOnlyLaterText();
    void disconnectedClientIsDropped();
    void textWithoutClientsIsDropped();
    void clientInputIsDiscarded();
    void failedListenIsReported_data();
    void failedListenIsReported();

private:
    // Connects a client and waits until the server has taken it in.
    StreamClient *Connect();

    std::unique_ptr<TCPOutput> out;
    std::vector<std::unique_ptr<StreamClient>> clients;
};

void tst_TCPOutput::init()
{
    out.reset(new TCPOutput(nullptr, 0));
    QVERIFY(out->Listen());
    QVERIFY(out->ServerPort() != 0);
}

void tst_TCPOutput::cleanup()
{
    clients.clear();
    out.reset();
}

StreamClient *tst_TCPOutput::Connect()
{
    const int before = ServerSockets(out.get());
    clients.emplace_back(new StreamClient(out->ServerPort()));
    StreamClient *client = clients.back().get();
    // QTRY_* return on failure; the caller then sees a null client.
    [&] { QTRY_COMPARE(ServerSockets(out.get()), before + 1); }();
    return ServerSockets(out.get()) == before + 1 ? client : nullptr;
}

void tst_TCPOutput::everyClientGetsExactBytes_data()
{
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("one line") << QStringList{"Tavro Transaction Start\n"}
                              << QByteArray("Tavro Transaction Start\n");
    QTest::newRow("several texts in order")
        << QStringList{"Coffee x 2\t\t\t\t$10\n", "\nTotal:\t\t$10\nPaid:\t\t$10\n", "=== CANCEL ===\n"}
        << QByteArray("Coffee x 2\t\t\t\t$10\n\nTotal:\t\t$10\nPaid:\t\t$10\n=== CANCEL ===\n");
    QTest::newRow("non-ASCII as UTF-8")
        << QStringList{QString::fromUtf8("Crème brûlée x 1\t\t\t\t$7\n"), QStringLiteral("\u8336\n")}
        << QByteArray("Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e x 1\t\t\t\t$7\n\xe8\x8c\xb6\n");
}

void tst_TCPOutput::everyClientGetsExactBytes()
{
    QFETCH(QStringList, texts);
    QFETCH(QByteArray, expected);

    StreamClient *a = Connect();
    StreamClient *b = Connect();
    QVERIFY(a && b);
    for (const QString &text : texts)
        out->Send(text);
    QTRY_COMPARE(a->received, expected);
    QTRY_COMPARE(b->received, expected);
}

void tst_TCPOutput::lateClientGetsOnlyLaterText()
{
    StreamClient *early = Connect();
    QVERIFY(early);
    out->Send("Tavro Transaction Start\n");
    QTRY_COMPARE(early->received, QByteArray("Tavro Transaction Start\n"));

    StreamClient *late = Connect();
    QVERIFY(late);
    out->Broadcast("Tea x 3\t\t\t\t$15\n");
    QTRY_COMPARE(early->received, QByteArray("Tavro Transaction Start\nTea x 3\t\t\t\t$15\n"));
    QTRY_COMPARE(late->received, QByteArray("Tea x 3\t\t\t\t$15\n"));
}

void tst_TCPOutput::disconnectedClientIsDropped()
{
    StreamClient *a = Connect();
    StreamClient *gone = Connect();
    StreamClient *c = Connect();
    QVERIFY(a && gone && c);
    out->Send("one\n");
    QTRY_COMPARE(gone->received, QByteArray("one\n"));

    gone->socket.disconnectFromHost();
    // Removed from the set and its socket deleted.
    QTRY_COMPARE(ServerSockets(out.get()), 2);

    out->Send("two\n");
    out->Send("three\n");
    QTRY_COMPARE(a->received, QByteArray("one\ntwo\nthree\n"));
    QTRY_COMPARE(c->received, QByteArray("one\ntwo\nthree\n"));
    QCOMPARE(gone->received, QByteArray("one\n"));
}

void tst_TCPOutput::textWithoutClientsIsDropped()
{
    TCPOutput idle(nullptr, 0); // never listens
    idle.Send("nobody\n");

    out->Send("before anyone\n");
    StreamClient *client = Connect();
    QVERIFY(client);
    out->Send("later\n");
    QTRY_COMPARE(client->received, QByteArray("later\n"));
}

void tst_TCPOutput::clientInputIsDiscarded()
{
    StreamClient *chatty = Connect();
    StreamClient *quiet = Connect();
    QVERIFY(chatty && quiet);
    QTcpSocket *serverSide = nullptr;
    for (QTcpSocket *socket : out->findChildren<QTcpSocket *>())
        if (socket->peerPort() == chatty->socket.localPort())
            serverSide = socket;
    QVERIFY(serverSide);

    // Far more than the kernel's socket buffers hold, so that the client can
    // only finish writing if the server keeps reading.
    const qint64 size = 32 * 1024 * 1024;
    chatty->socket.write(QByteArray(size, 'g'));
    qint64 mostHeld = 0;
    QTRY_VERIFY_WITH_TIMEOUT((mostHeld = qMax(mostHeld, serverSide->bytesAvailable()),
                              chatty->socket.bytesToWrite() == 0), 30000);
    QCOMPARE(serverSide->bytesAvailable(), 0);
    QVERIFY2(mostHeld < 1024 * 1024, QByteArray::number(mostHeld));

    QCOMPARE(chatty->socket.state(), QAbstractSocket::ConnectedState);
    QCOMPARE(ServerSockets(out.get()), 2);
    out->Send("still here\n");
    QTRY_COMPARE(chatty->received, QByteArray("still here\n"));
    QTRY_COMPARE(quiet->received, QByteArray("still here\n"));
}

void tst_TCPOutput::failedListenIsReported_data()
{
    QTest::addColumn<bool>("taken");
    QTest::newRow("port taken") << true;
    QTest::newRow("port free") << false;
}

void tst_TCPOutput::failedListenIsReported()
{
    QFETCH(bool, taken);

    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    const quint16 port = holder.serverPort();
    QString reason;
    if (taken) {
        QTcpServer probe;
        QVERIFY(!probe.listen(QHostAddress::Any, port));
        reason = probe.errorString();
        QVERIFY(!reason.isEmpty());
    } else {
        holder.close();
    }

    TCPOutput second(nullptr, port);
    StderrCapture capture;
    const bool listening = second.Listen();
    const QByteArray written = capture.Finish();

    QCOMPARE(listening, !taken);
    if (taken) {
        QCOMPARE(written, QStringLiteral("tilvara: cannot listen on TCP port %1: %2\n")
                              .arg(QString::number(port), reason)
                              .toLocal8Bit());
        QCOMPARE(second.ServerPort(), quint16(0));
        second.Send("nobody listens\n");
    } else {
        QCOMPARE(written, QByteArray());
        QCOMPARE(second.ServerPort(), port);
    }
}

QTEST_GUILESS_MAIN(tst_TCPOutput)
#include "tst_tcpoutput.moc"
