#include "pos/LineWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often a write that waits for room looks whether the writer stops.
constexpr int StopCheckMs = 100;

struct Entry {
    QByteArray text;
    // Lines dropped just before this one, for want of room in the queue.
    qint64 lostBefore = 0;
};

qint64 LinesIn(const QByteArray &text)
{
    return std::max<qint64>(1, text.count('\n'));
}

} // namespace

struct LineWriter::State {
    QString strName;
    Sayings sayings;
    bool blOwned = false;

    std::mutex mutex;
    std::condition_variable changed;
    int fd = -1;
    bool regular = false;
    std::deque<Entry> queue;
    qint64 queuedBytes = 0;
    bool writing = false;
    std::atomic<bool> stopping{false};
    bool finished = false;
    qint64 lost = 0;
    // An episode of trouble: a failing descriptor, or a queue that was full
    // and takes lines again only once it is down to half.
    bool failing = false;
    bool stalled = false;
    // Lost while the descriptor was failing, not yet said in the output.
    qint64 lostFailing = 0;
    // Lost for want of room since the last line that found some.
    qint64 lostStalled = 0;
    qint64 lostInEpisode = 0;

    ~State()
    {
        if (blOwned && fd >= 0)
            ::close(fd);
    }

    // Under the lock, so that once the writer is gone no notice follows.
    void Say(const QString &strNotice)
    {
        if (sayings.notice)
            sayings.notice(strName + QStringLiteral(": ") + strNotice);
    }

    QString EpisodeEnd()
    {
        const QString text = QStringLiteral("writing again; %1 lines lost").arg(lostInEpisode);
        lostInEpisode = 0;
        return text;
    }

    // The whole text, or 0 bytes of it where the descriptor is a regular file:
    // what a failed write left of it there is cut off again. Returns 0 or the
    // error.
    int WriteWhole(int to, const QByteArray &text)
    {
        off_t start = -1;
        if (regular)
            start = ::lseek(to, 0, (::fcntl(to, F_GETFL) & O_APPEND) ? SEEK_END : SEEK_CUR);
        qint64 done = 0;
        for (;;) {
            const int error = WriteAvailable(to, text, done);
            if (error == 0)
                return 0;
            if (error == EAGAIN) {
                if (stopping)
                    return ECANCELED;
                pollfd room{to, POLLOUT, 0};
                ::poll(&room, 1, StopCheckMs);
                continue;
            }
            if (done > 0 && start >= 0 && ::ftruncate(to, start) == 0)
                ::lseek(to, start, SEEK_SET);
            return error;
        }
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || (fd >= 0 && !queue.empty()); });
            if (stopping)
                return;
            const Entry entry = queue.front();
            writing = true;
            const qint64 toSay = lostFailing + entry.lostBefore;
            const QByteArray lostText = toSay > 0 && sayings.lostLine ? sayings.lostLine(toSay) : QByteArray();
            const int to = fd;
            lock.unlock();
            // In one write with the line, so that a descriptor that still
            // fails does not get a line about losses for every line it loses.
            const int error = WriteWhole(to, lostText + entry.text);
            const bool saidLost = !lostText.isEmpty() && error == 0;
            lock.lock();
            if (stopping)
                return;
            if (saidLost || !sayings.lostLine)
                lostFailing = 0;
            else if (entry.lostBefore > 0)
                lostFailing += entry.lostBefore; // to be said with the next line that goes
            if (error != 0) {
                lost += LinesIn(entry.text);
                lostFailing += LinesIn(entry.text);
                lostInEpisode += LinesIn(entry.text);
                if (!failing)
                    Say(QStringLiteral("cannot write: %1; its lines are left out until it can")
                            .arg(QString::fromLocal8Bit(std::strerror(error))));
                failing = true;
            } else if (failing) {
                failing = false;
                if (!stalled)
                    Say(EpisodeEnd());
            }
            // Only now, so that whoever waits for the line finds it said.
            queue.pop_front();
            queuedBytes -= entry.text.size();
            writing = false;
            changed.notify_all();
        }
    }
};

LineWriter::LineWriter(int fd, bool blOwned, const QString &strName, Sayings sayings)
    : state(std::make_shared<State>())
{
    state->strName = strName;
    state->sayings = std::move(sayings);
    state->blOwned = blOwned;
    Attach(fd);
    // Detached: a write that never returns must not hold up the end of the
    // process; the state lives as long as the thread needs it.
    std::thread([state = state] { state->Run(); }).detach();
}

LineWriter::~LineWriter()
{
    std::lock_guard<std::mutex> lock(state->mutex);
    state->stopping = true;
    state->changed.notify_all();
}

void LineWriter::Attach(int fd)
{
    if (fd < 0)
        return;
    struct stat about = {};
    const bool regular = ::fstat(fd, &about) == 0 && S_ISREG(about.st_mode);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->fd = fd;
    state->regular = regular;
    state->changed.notify_all();
}

bool LineWriter::Write(const QByteArray &lines)
{
    State &s = *state;
    std::unique_lock<std::mutex> lock(s.mutex);
    const qint64 count = LinesIn(lines);
    if (s.finished) {
        s.lost += count;
        return false;
    }
    // A queue that was full takes lines again once half of it has gone, so
    // that a slow reader makes episodes, not a notice for every line.
    const qint64 room = s.stalled ? MaxQueued / 2 : MaxQueued;
    if (s.queuedBytes + lines.size() > room) {
        s.lost += count;
        s.lostStalled += count;
        s.lostInEpisode += count;
        if (!s.stalled) {
            s.stalled = true;
            s.Say(QStringLiteral("does not take its lines in time; they are left out until it does"));
        }
        return false;
    }
    Entry entry{lines, s.lostStalled};
    s.lostStalled = 0;
    s.queue.push_back(entry);
    s.queuedBytes += lines.size();
    s.changed.notify_all();
    if (s.stalled) {
        s.stalled = false;
        if (!s.failing)
            s.Say(s.EpisodeEnd());
    }
    return true;
}

bool LineWriter::WaitWritten(QDeadlineTimer deadline)
{
    State &s = *state;
    std::unique_lock<std::mutex> lock(s.mutex);
    const auto done = [&s] { return s.queue.empty() && !s.writing; };
    while (!done() && !deadline.hasExpired())
        s.changed.wait_for(lock, std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
    return done();
}

void LineWriter::Finish(QDeadlineTimer deadline)
{
    WaitWritten(deadline);
    State &s = *state;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.finished)
        return;
    qint64 left = 0;
    for (const Entry &entry : s.queue)
        left += LinesIn(entry.text);
    s.queue.clear();
    s.queuedBytes = 0;
    s.lost += left;
    s.finished = true;
    s.stopping = true;
    s.changed.notify_all();
    if (left > 0)
        s.Say(QStringLiteral("%1 lines left out at the end: it did not take them in time").arg(left));
}

int LineWriter::WriteAvailable(int fd, const QByteArray &text, qint64 &done)
{
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + done, size_t(text.size() - done));
        if (n > 0)
            done += n;
        else if (n == 0)
            return EIO;
        else if (errno == EWOULDBLOCK)
            return EAGAIN;
        else if (errno != EINTR)
            return errno;
    }
    return 0;
}

qint64 LineWriter::LinesLost() const
{
    std::lock_guard<std::mutex> lock(state->mutex);
    return state->lost;
}
