#pragma once

// Reading a connection by hand to its end, and telling how it ended.

#include <QByteArray>

#include <atomic>
#include <functional>
#include <thread>

// How a stream has ended, as its reader saw it: a reset must tell a client
// that it did not get everything.
enum class StreamEnd { Open, Clean, Reset };

// One connection read by hand; Pump takes what has arrived without waiting
// and remembers the end once seen (the kernel reports it only once).
// Returns whether the end has come.
struct RawReader {
    explicit RawReader(int fd);
    bool Pump();

    int fd;
    QByteArray received;
    StreamEnd end = StreamEnd::Open;
};

// Reads one connection to its end on a thread of its own, for a server that
// runs no event loop meanwhile in this thread. Join before looking.
class BackgroundReader
{
public:
    explicit BackgroundReader(int fd);
    ~BackgroundReader();
    BackgroundReader(const BackgroundReader &) = delete;
    BackgroundReader &operator=(const BackgroundReader &) = delete;

    // Waits for the end at most timeoutMs, then stops reading.
    const RawReader &Join(int timeoutMs = 20000);
    // Bytes read so far; safe to ask while the thread reads.
    qint64 Received() const { return receivedBytes; }

private:
    RawReader reader;
    std::atomic<qint64> receivedBytes{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    std::thread thread;
};

// An option of a connection, as getsockopt reads it.
int SocketOption(int fd, int level, int name);

// An end that must serve every client at once: end() runs while a reader
// reads fd, and the reader is to get sent whole with an ordinary end of
// stream, and the client at silentFd, which never read, a reset. Empty when
// so; else what happened.
QByteArray ReadThroughEnd(int fd, int silentFd, const QByteArray &sent, const std::function<void()> &end);
