/*
 * Pump drains a socket without blocking and records how its stream ended. BackgroundReader calls
 * it on a thread until the end or a stop request, and Join hands over the reader once that thread
 * is done. ReadThroughEnd uses both to compare two clients of one server.
 */
#include "tests/shared/RawReader.h"

#include <cerrno>
#include <chrono>

#include <poll.h>
#include <sys/socket.h>

RawReader::RawReader(int fd)
    : fd(fd)
{
}

bool RawReader::Pump()
{
    char chunk[65536];
    while (end == StreamEnd::Open) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got > 0)
            received.append(chunk, int(got));
        else if (got == 0)
            end = StreamEnd::Clean;
        else if (errno == EAGAIN || errno == EWOULDBLOCK)
            break;
        else if (errno != EINTR)
            end = StreamEnd::Reset;
    }
    return end != StreamEnd::Open;
}

// The lambda may run before the constructor returns, so thread must stay the last member: the
// reader and the atomics then exist before it uses them.
BackgroundReader::BackgroundReader(int fd)
    : reader(fd)
    , thread([this] {
        for (;;) {
            const bool ended = reader.Pump();
            receivedBytes = reader.received.size();
            // Checked after a Pump, so bytes that had arrived before the stop are still taken.
            if (ended || stop)
                break;
            pollfd p{reader.fd, POLLIN, 0};
            ::poll(&p, 1, 20);
        }
        finished = true;
    })
{
}

BackgroundReader::~BackgroundReader()
{
    Join();
}

const RawReader &BackgroundReader::Join(int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs && !finished; waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop = true;
    if (thread.joinable())
        thread.join();
    // The reader has no lock; only the finished join makes reading it here free of a race.
    return reader;
}

int SocketOption(int fd, int level, int name)
{
    int value = 0;
    socklen_t size = sizeof value;
    ::getsockopt(fd, level, name, &value, &size);
    return value;
}

QByteArray ReadThroughEnd(int fd, int silentFd, const QByteArray &sent, const std::function<void()> &end)
{
    BackgroundReader background(fd);
    end();
    const RawReader &got = background.Join();
    if (got.received != sent)
        return "the reader got " + QByteArray::number(got.received.size()) + " bytes of "
               + QByteArray::number(sent.size()) + (sent.startsWith(got.received) ? "" : ", not the ones sent");
    if (got.end != StreamEnd::Clean)
        return got.end == StreamEnd::Reset ? "the reader's stream was reset" : "the reader's stream did not end";
    // Read only now, because draining this client earlier would undo its silence during end().
    RawReader silent(silentFd);
    for (int waited = 0; waited < 20000 && !silent.Pump(); waited += 5)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (silent.end != StreamEnd::Reset)
        return silent.end == StreamEnd::Clean ? "the silent client got an ordinary end" : "the silent client's stream did not end";
    return {};
}
