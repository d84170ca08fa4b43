/*
 * Checks how the till's stream is cut into messages, first on the cutter alone and then through
 * real outputs. The first test feeds writes to a StreamFrames and compares the messages it returns
 * and the part it still holds back. The second runs two sales on a till that sends to a UDP
 * receiver or to an MQTT broker, while a TCP client reads the same stream. In both, the messages
 * joined together must give the stream's bytes again, so cutting may neither lose nor add a byte.
 */
#include "outputs/MqttOutput.h"
#include "pos/POSController.h"
#include "pos/StreamFanout.h"
#include "pos/StreamFrames.h"
#include "pos/TCPOutput.h"

#include "tests/shared/DatagramReceiver.h"
#include "tests/shared/EngineTill.h"
#include "tests/shared/MqttSubscriber.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"
#include "tests/shared/TestBroker.h"

#include <QtTest>

using Messages = QList<QByteArray>;
// Lets Frame and LineEnd be stored in a QVariant, which the columns of a data table need. The
// macro has to stand outside namespaces and before the first use of the type.
Q_DECLARE_METATYPE(Frame)
Q_DECLARE_METATYPE(LineEnd)

namespace {

// The last argument is the amount of the line, 3 x 5 = 15, and not the price of one.
const QByteArray TeaLine = Line("Tea", 3, 15);
const QByteArray PaidTotals = Totals(100, 1000, 900);
const QByteArray CancelledSale = StartLine + TeaLine + CancelLine;

QByteArray Joined(const Messages &messages)
{
    QByteArray all;
    for (const QByteArray &message : messages)
        all += message;
    return all;
}

// Works on its own copy of the bytes. The input must have plain LF ends, since an existing CR LF
// would become CR CR LF.
QByteArray WithCrLf(QByteArray bytes)
{
    return bytes.replace("\n", "\r\n");
}

} // namespace

// The stream cut into messages for UDP and the broker: by write, by line and
// by sale, each joining to the stream's bytes.
class tst_StreamFrames : public QObject
{
    Q_OBJECT
private slots:
    void messagesOfWrites_data();
    void messagesOfWrites();
    void outputsGetTheFrames_data();
    void outputsGetTheFrames();
};

void tst_StreamFrames::messagesOfWrites_data()
{
    QTest::addColumn<Frame>("frame");
    QTest::addColumn<LineEnd>("lineEnd");
    QTest::addColumn<Messages>("writes");
    QTest::addColumn<Messages>("messages");
    // What waits when the till ends, as its last message.
    QTest::addColumn<QByteArray>("rest");

    const Messages sale = {StartLine, TeaLine, PaidTotals};
    QTest::newRow("write: each as it is") << Frame::Write << LineEnd::LF << sale << sale << QByteArray();
    QTest::newRow("write: a part line too") << Frame::Write << LineEnd::LF << Messages{"Tea x"} << Messages{"Tea x"}
                                            << QByteArray();
    QTest::newRow("line: several in one write")
        << Frame::Line << LineEnd::LF << Messages{StartLine + TeaLine + CancelLine}
        << Messages{StartLine, TeaLine, CancelLine} << QByteArray();
    // An empty line is a message too, a single newline. The block gives six messages, and dropping
    // the empty ones would break the rule that they join to the stream.
    QTest::newRow("line: the totals block's empty lines too")
        << Frame::Line << LineEnd::LF << Messages{PaidTotals}
        << Messages{"\n", "Total:\t\t$100\n", "Paid:\t\t$1000\n", "Balance:\t\t$900\n", "\n", "Transaction Finish\n"}
        << QByteArray();
    // The end of one write is kept and completed by the next: "Tea x" waits for its newline in the
    // second write, and "Tav" waits for the third.
    QTest::newRow("line: one across writes")
        << Frame::Line << LineEnd::LF << Messages{"Tea x", " 3\t\t\t\t$15\nTav", "ro Transaction Start\n"}
        << Messages{TeaLine, StartLine} << QByteArray();
    QTest::newRow("line: a part line is the rest")
        << Frame::Line << LineEnd::LF << Messages{StartLine + "Tea x"} << Messages{StartLine} << QByteArray("Tea x");
    QTest::newRow("sale: a paid one whole") << Frame::Sale << LineEnd::LF << sale
                                            << Messages{StartLine + TeaLine + PaidTotals} << QByteArray();
    // The first write finishes one sale and opens another. The open one stays inside until the
    // cancel line arrives in the second write, so a cancel closes a sale just as the finish line
    // does.
    QTest::newRow("sale: two in one write, then a cancelled one")
        << Frame::Sale << LineEnd::LF << Messages{StartLine + PaidTotals + StartLine + TeaLine, CancelLine}
        << Messages{StartLine + PaidTotals, CancelledSale} << QByteArray();
    // Lines that come before a start line or after a sale's end belong to no sale and go out one
    // by one, even an item line or an empty one.
    QTest::newRow("sale: lines outside one alone")
        << Frame::Sale << LineEnd::LF << Messages{"stray\n" + TeaLine + StartLine, CancelLine + "\n"}
        << Messages{"stray\n", TeaLine, StartLine + CancelLine, "\n"} << QByteArray();
    // No message comes out before the sale is closed. What waits includes the unfinished line
    // "Cof" along with the two whole lines.
    QTest::newRow("sale: an open one is the rest")
        << Frame::Sale << LineEnd::LF << Messages{StartLine, TeaLine, "Cof"} << Messages{}
        << StartLine + TeaLine + "Cof";
    QTest::newRow("sale, CR LF: its lines end in CR LF")
        << Frame::Sale << LineEnd::CRLF << Messages{WithCrLf(StartLine), WithCrLf(TeaLine), WithCrLf(PaidTotals)}
        << Messages{WithCrLf(StartLine + TeaLine + PaidTotals)} << QByteArray();
    // The cancel line ends in a bare LF while the stream is set to CR LF, so it is not recognised
    // as the end and the sale stays open.
    QTest::newRow("sale, CR LF: an LF line ends no sale")
        << Frame::Sale << LineEnd::CRLF << Messages{WithCrLf(StartLine), CancelLine} << Messages{}
        << WithCrLf(StartLine) + CancelLine;
}

void tst_StreamFrames::messagesOfWrites()
{
    QFETCH(Frame, frame);
    QFETCH(LineEnd, lineEnd);
    QFETCH(Messages, writes);
    QFETCH(Messages, messages);
    QFETCH(QByteArray, rest);

    StreamFrames frames(frame, lineEnd);
    Messages got;
    // The same object takes the writes in turn, as it carries the unfinished part from one call to
    // the next.
    for (const QByteArray &write : writes)
        got += frames.Add(write);
    QCOMPARE(got, messages);
    // Asked before Rest(), because Rest() hands over the waiting bytes and empties the object,
    // which the second IsWaiting() confirms.
    QCOMPARE(frames.IsWaiting(), !rest.isEmpty());
    QCOMPARE(frames.Rest(), rest);
    QVERIFY(!frames.IsWaiting());
    QCOMPARE(Joined(got) + rest, Joined(writes));
}

void tst_StreamFrames::outputsGetTheFrames_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<Frame>("frame");
    // The till joins the texts of many actions into one write, as a driver at
    // --speed 0 does.
    QTest::addColumn<bool>("joined");
    QTest::addColumn<Messages>("messages");

    const Messages writes = WorkedExampleWrites() + Messages{StartLine, TeaLine, CancelLine};
    Messages lines;
    for (const QByteArray &write : writes)
        for (const QByteArray &line : write.split('\n').mid(0, write.count('\n')))
            lines << line + '\n';
    const Messages sales = {Joined(WorkedExampleWrites()), CancelledSale};
    for (const QString &output : {QStringLiteral("udp"), QStringLiteral("mqtt")}) {
        const QByteArray name = output.toUtf8();
        QTest::newRow(name + ", write") << output << Frame::Write << false << writes;
        // In write mode the grouping shows: held texts go out as one single message. Line and sale
        // frames must give the same messages either way.
        QTest::newRow(name + ", write, joined") << output << Frame::Write << true << Messages{Joined(writes)};
        QTest::newRow(name + ", line") << output << Frame::Line << false << lines;
        QTest::newRow(name + ", line, joined") << output << Frame::Line << true << lines;
        QTest::newRow(name + ", sale") << output << Frame::Sale << false << sales;
        QTest::newRow(name + ", sale, joined") << output << Frame::Sale << true << sales;
    }
}

// The worked example and a cancelled sale: each output gets the frame's
// messages, the same however the writes were grouped, and joined they are
// what a client of the port read.
void tst_StreamFrames::outputsGetTheFrames()
{
    QFETCH(QString, output);
    QFETCH(Frame, frame);
    QFETCH(bool, joined);
    QFETCH(Messages, messages);

    TestBroker broker;
    // Declared after the broker, so it is destroyed first and disconnects while the broker still
    // exists. It stays null in the UDP rows.
    std::unique_ptr<MqttSubscriber> subscriber;
    DatagramReceiver datagrams;
    StreamSettings settings;
    settings.listenAddress = QHostAddress(QHostAddress::LocalHost);
    settings.Port = 0;
    settings.frame = frame;
    if (output == QLatin1String("mqtt")) {
        QVERIFY2(broker.Start(), qPrintable(broker.Error()));
        subscriber = std::make_unique<MqttSubscriber>(broker.Port(), "till/stream");
        // The subscription has to stand before the till publishes, or the first messages could
        // pass before the broker has someone to deliver them to.
        QTRY_VERIFY_WITH_TIMEOUT(subscriber->Subscribed(), 10000);
        settings.mqtt.strHost = QStringLiteral("127.0.0.1");
        settings.mqtt.Port = broker.Port();
        // The setting is just the first part of the topic: the subscriber above listens on
        // till/stream, where the stream is expected.
        settings.mqtt.strTopic = QStringLiteral("till");
    } else {
        settings.udpTargets = {datagrams.Endpoint()};
    }
    EngineTill till(settings);
    StreamClient client(till.Port());
    QTRY_COMPARE(till.controller->Output()->ClientCount(), 1);
    // Waits until the output reports itself up, so the sale does not begin while an MQTT
    // connection is still being made.
    QTRY_VERIFY_WITH_TIMEOUT(till.Targets().first()->IsUp(), 10000);

    // Holding collects the texts of both sales, and Hold(false) below releases them as one write.
    // In the rows that are not joined this call changes nothing and each text goes out as it
    // comes.
    till.controller->Stream()->Hold(joined);
    till.WorkedExample();
    till.CancelledSale();
    till.controller->Stream()->Hold(false);

    // The subscriber pointer tells which output is under test: null means the datagrams are read.
    const auto received = [&] { return subscriber ? subscriber->Payloads("till/stream") : datagrams.datagrams; };
    // Waits for the number of messages first, then compares the contents once, so a wrong message
    // shows up at once and not after a timeout.
    QTRY_COMPARE_WITH_TIMEOUT(received().size(), messages.size(), 10000);
    QCOMPARE(received(), messages);
    QTRY_COMPARE(client.received, Joined(messages));
}

// Runs on a QCoreApplication: the sockets need its event loop, but no window is involved.
QTEST_GUILESS_MAIN(tst_StreamFrames)
#include "tst_streamframes.moc"
