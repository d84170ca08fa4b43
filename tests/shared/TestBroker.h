#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A real mosquitto broker of the test's own, on a free loopback port, with a
// configuration file in a private folder. It is stopped when the object goes,
// however the test ends.
class TestBroker
{
public:
    // extraConfig is added to the configuration after the listener.
    explicit TestBroker(const QByteArray &extraConfig = "allow_anonymous true\n");
    ~TestBroker();
    TestBroker(const TestBroker &) = delete;
    TestBroker &operator=(const TestBroker &) = delete;

    // For the next Start: files it names can be made in Path() first.
    void SetConfig(const QByteArray &extraConfig) { extra = extraConfig; }

    // Starts it and waits until it listens; on the same port again after a
    // Stop. False, with the reason in Error(), when it does not come up.
    bool Start();
    // An orderly stop (SIGTERM), so that a persistent broker saves its state.
    void Stop();

    quint16 Port() const { return port; }
    // The private folder, for files the configuration names.
    QString Path(const QString &strName) const { return folder.filePath(strName); }
    QString Error() const { return error; }
    QByteArray Log();

private:
    QTemporaryDir folder;
    QByteArray extra;
    QProcess process;
    quint16 port = 0;
    QString error;
    QByteArray log;
};
