#include "base/LineWriter.h"

#include "base/ErrnoText.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// How often a write that waits for room looks whether the writer stops.
constexpr int StopCheckMs = 100;
// At most this much of the queue goes in one write.
constexpr qint64 BatchBytes = 64 * 1024;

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
    // The thread waits for lines: only then does a new one need to wake it.
    bool idle = false;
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

    // The whole text; where the descriptor is a regular file, what a failed
    // write left of a line is cut off again, so that the file keeps only
    // the lines that end at one of the offsets in ends. Returns 0 or the
    // error; done is what stays written.
    int WriteWhole(int to, const QByteArray &text, const std::vector<qint64> &ends, qint64 &done)
    {
        off_t start = -1;
        if (regular)
            start = ::lseek(to, 0, (::fcntl(to, F_GETFL) & O_APPEND) ? SEEK_END : SEEK_CUR);
        done = 0;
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
            if (start >= 0) {
                qint64 whole = 0;
                for (const qint64 end : ends)
                    if (end <= done)
                        whole = end;
                if (whole == done || ::ftruncate(to, start + whole) == 0) {
                    ::lseek(to, start + whole, SEEK_SET);
                    done = whole;
                }
            }
            return error;
        }
    }

    void Run()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            idle = true;
            changed.wait(lock, [this] { return stopping || (fd >= 0 && !queue.empty()); });
            idle = false;
            if (stopping)
                return;
            // As many whole entries as one write carries; a line on what was
            // lost only ever leads, and stays only if the line after it does,
            // so that a descriptor that still fails does not get one for
            // every line it loses.
            const qint64 toSay = lostFailing + queue.front().lostBefore;
            QByteArray text = toSay > 0 && sayings.lostLine ? sayings.lostLine(toSay) : QByteArray();
            const bool sayLost = !text.isEmpty();
            // Where each entry ends in the text: the line on what was lost
            // stays only with the entry after it.
            std::vector<qint64> ends;
            size_t taken = 0;
            while (taken < queue.size()
                   && (taken == 0
                       || (queue[taken].lostBefore == 0 && text.size() + queue[taken].text.size() <= BatchBytes))) {
                text += queue[taken++].text;
                ends.push_back(text.size());
            }
            writing = true;
            const int to = fd;
            lock.unlock();
            qint64 done = 0;
            const int error = WriteWhole(to, text, ends, done);
            lock.lock();
            if (stopping)
                return;
            if ((sayLost && done >= ends.front()) || !sayings.lostLine)
                lostFailing = 0;
            else
                lostFailing += queue.front().lostBefore; // to be said with the next line that goes
            qint64 failed = 0;
            qint64 bytes = 0;
            for (size_t i = 0; i < taken; ++i) {
                if (error != 0 && ends[i] > done)
                    failed += LinesIn(queue.front().text);
                bytes += queue.front().text.size();
                queue.pop_front();
            }
            queuedBytes -= bytes;
            if (failed > 0) {
                lost += failed;
                lostFailing += failed;
                lostInEpisode += failed;
                if (!failing)
                    Say(QStringLiteral("cannot write: %1; its lines are left out until it can")
                            .arg(ErrnoText(error)));
                failing = true;
            } else if (failing) {
                failing = false;
                if (!stalled)
                    Say(EpisodeEnd());
            }
            // Only now, so that whoever waits for a line finds it said.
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
    if (s.idle)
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
    if (deadline.isForever())
        s.changed.wait(lock, done);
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
