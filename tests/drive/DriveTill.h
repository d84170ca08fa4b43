#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "tests/shared/StreamClient.h"
#include "tests/shared/TillProcess.h"

// What the tests of drive/ share beside TillProcess: the stream reached
// while the till starts, and the files they give it.

constexpr quint16 Port = 8081;

// No stream port, for a till that need not be reached on it; the datagrams
// go to the discard port on loopback.
inline const QStringList NoStream = {QStringLiteral("--no-listen"), QStringLiteral("--udp"), QStringLiteral("127.0.0.1:9")};

inline const QByteArray OffscreenNotice = "tilvara: no display; the window runs offscreen, and the stream is the same\n";

// Each test function's start: a private runtime folder, and port 8081 free.
void PrepareRuntime(const QTemporaryDir &runtimeDir);

// A client of the stream that retries until the till listens.
std::unique_ptr<StreamClient> Connect();

// Everything a client received up to the end of the stream.
bool ReadToEnd(StreamClient &client, int msecs = 60000);

QString WriteFile(const QTemporaryDir &dir, const QString &name, const QByteArray &content);
