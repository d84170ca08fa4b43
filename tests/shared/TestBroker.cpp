#include "tests/shared/TestBroker.h"

#include "tests/shared/FreePort.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

namespace {

constexpr int StartMs = 10000;

bool Listens(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

} // namespace

TestBroker::TestBroker(const QByteArray &extraConfig)
    : extra(extraConfig)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
}

TestBroker::~TestBroker()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

bool TestBroker::Start()
{
    // A free port picked here may be taken before the broker binds it: then
    // the broker ends at once, and another port is tried. A restart keeps
    // its port, which is therefore a reclaimable one.
    const bool restart = port != 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!restart)
            port = ReclaimablePort();
        QFile config(folder.filePath(QStringLiteral("mosquitto.conf")));
        if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            error = config.errorString();
            return false;
        }
        config.write("listener " + QByteArray::number(port) + " 127.0.0.1\n");
        // Started as root, mosquitto would become its own user, who cannot
        // read the test's private files; as anyone else this does nothing.
        config.write("user root\n");
        config.write(extra);
        config.write("log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n");
        config.close();
        process.start(QStringLiteral("mosquitto"), {QStringLiteral("-c"), config.fileName()});
        if (!process.waitForStarted(StartMs)) {
            error = QStringLiteral("mosquitto does not start: ") + process.errorString();
            return false;
        }
        QElapsedTimer waited;
        waited.start();
        while (process.state() == QProcess::Running && waited.elapsed() < StartMs) {
            if (Listens(port))
                return true;
            QThread::msleep(20);
        }
        log += process.readAll();
        error = QStringLiteral("mosquitto did not listen on port %1 within %2 ms: %3")
                    .arg(port)
                    .arg(StartMs)
                    .arg(QString::fromUtf8(log));
        process.kill();
        process.waitForFinished(5000);
    }
    return false;
}

void TestBroker::Stop()
{
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
    log += process.readAll();
}

QByteArray TestBroker::Log()
{
    log += process.readAll();
    return log;
}
