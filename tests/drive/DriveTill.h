#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "tests/shared/StreamClient.h"

// What the tests of drive/ share: the till as a child process, its stream
// and its control channel reached while it starts.

constexpr quint16 Port = 8081;

// No stream port, for a till that need not be reached on it; the datagrams
// go to the discard port on loopback.
inline const QStringList NoStream = {QStringLiteral("--no-listen"), QStringLiteral("--udp"), QStringLiteral("127.0.0.1:9")};

inline const QByteArray OffscreenNotice = "tilvara: no display; the window runs offscreen, and the stream is the same\n";

// The till as a child process with no display and a runtime directory of
// its own.
class Till
{
public:
    explicit Till(const QString &runtimeDir, bool blPlatformGiven = false);
    ~Till();

    bool Run(const QStringList &arguments, int msecs = 60000);

    QProcess process;
};

// Each test function's start: a private runtime folder, and port 8081 free.
void PrepareRuntime(const QTemporaryDir &runtimeDir);

// A client of the stream that retries until the till listens.
std::unique_ptr<StreamClient> Connect();

// Whether the process has ended within msecs: one that ended while the
// event loop ran is done already, which waitForFinished does not count.
bool Ended(QProcess &process, int msecs);

// Everything a client received up to the end of the stream.
bool ReadToEnd(StreamClient &client, int msecs = 60000);

QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content);
