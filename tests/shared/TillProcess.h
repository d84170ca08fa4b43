#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// The real till of this build (or the test harness that starts it as main
// does) as a child process, the one way every test starts the whole
// program: a runtime folder of its own unless the test gives one, a free
// loopback port when asked, a bounded end, and its output kept whole and
// printed (its last 16 KiB) when the test fails.
//
// Its output is read through ReadStandardOutput() and ReadStandardError(),
// never from process directly, so that the report of a failure has all of
// it. process is there for the rest: state, exit, standard input, a
// standard error sent to a file.
class TillProcess : public QObject
{
public:
    // Where the till finds a display: the test's own environment; none at
    // all (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM unset), as on a
    // server; or none with the offscreen platform chosen.
    enum class Display { Inherited, None, Offscreen };

    // runtimeDir: the XDG_RUNTIME_DIR it runs with, for tills and --send
    // clients that share a control channel; empty, a private one of its own.
    explicit TillProcess(const QString &runtimeDir = {}, Display display = Display::None);
    // Stops it (Stop()) and, when the test has failed, prints what it ran,
    // how it ended and the end of each of its outputs.
    ~TillProcess() override;

    static QString Program();
    // tests/app's harness: the till driven through standard input.
    static QString Harness();

    // value null: the variable unset.
    void SetEnvironment(const QString &name, const QString &value);
    // The program runs as the last argument of wrapper when one is given
    // (e.g. {"sh", "-c", "ulimit -n 1024 && exec \"$0\" \"$@\""}).
    void SetProgram(const QString &program, const QStringList &wrapper = {});

    // --listen 127.0.0.1 --port P, P a port nothing listens on just now
    // (another program may take it first: a test that must have it tries
    // again); Port() is P from then on. For a store of Lanes, P is the first
    // of a row of free ports outside the kernel's ephemeral range (FreePorts).
    QStringList FreePortArguments(int Lanes = 1);
    quint16 Port() const { return port; }
    QString RuntimeDir() const { return runtime; }

    void Start(const QStringList &arguments);
    // Starts it and waits up to msecs for its end; false when it still runs.
    bool Run(const QStringList &arguments, int msecs = 60000);
    // Whether it has ended within msecs: one that ended while the event loop
    // ran is done already, which QProcess::waitForFinished does not count.
    bool Ended(int msecs);
    // SIGTERM to its pid, then SIGKILL if it has not ended within msecs;
    // waits for it either way. True when it ended on SIGTERM (or had ended).
    bool Stop(int msecs = 10000);
    qint64 Pid() const { return process.processId(); }

    // What it has written since the last call.
    QByteArray ReadStandardOutput();
    QByteArray ReadStandardError();

    QProcess process;

private:
    void Collect();
    void Report();

    std::unique_ptr<QTemporaryDir> ownRuntime;
    QString runtime;
    QStringList wrapper;
    QString program;
    QStringList given;
    quint16 port = 0;
    qint64 pid = 0;
    // The signal Stop() sent, 0 when it had ended by itself.
    int stoppedBy = 0;
    QByteArray outputKept, outputUnread, errorKept, errorUnread;
};
