/*
 * Helpers that check the folder and port before a till starts, connect to its stream, gather the
 * bytes until it closes, and write input files.
 */
#include "tests/drive/DriveTill.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include "tests/shared/FreePort.h"

void PrepareRuntime(const QTemporaryDir &runtimeDir)
{
    QVERIFY(runtimeDir.isValid());
    QFile::setPermissions(runtimeDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString taken = FixedPortTaken(Port);
    QVERIFY2(taken.isEmpty(), qPrintable(taken));
}

// Each try uses a new client, since one made before the till listens is refused; after 20 s the
// result is null.
std::unique_ptr<StreamClient> Connect()
{
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 20000) {
        auto client = std::make_unique<StreamClient>(Port);
        if (client->socket.waitForConnected(200))
            return client;
        QTest::qWait(50);
    }
    return nullptr;
}

bool ReadToEnd(StreamClient &client, int msecs)
{
    QElapsedTimer waited;
    waited.start();
    while (client.socket.state() != QAbstractSocket::UnconnectedState && waited.elapsed() < msecs)
        QTest::qWait(20);
    // Takes what the socket still holds after the disconnect; the result is false if time ran out
    // first.
    client.received += client.socket.readAll();
    return client.socket.state() == QAbstractSocket::UnconnectedState;
}

QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // A short write counts as failure too, and the caller gets a null string instead of a path.
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}
