#include "drive/ControlClient.h"

#include "base/Diagnostic.h"
#include "drive/ControlLanes.h"
#include "drive/ScriptRunner.h"
#include "drive/TillScript.h"

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How much one pass of the event loop reads from a client.
constexpr int ReadChunk = 64 * 1024;
// How often a client that ended its sending, and still waits for answers, is
// looked at to see whether it has gone altogether: the kernel says so only
// when asked.
constexpr int HangUpCheckMs = 50;

} // namespace

ControlClient::ControlClient(QObject *parent, int Descriptor, const ControlLanes &lanes)
    : QObject(parent)
    , descriptor(Descriptor)
    , lanes(lanes)
    , readable(new QSocketNotifier(Descriptor, QSocketNotifier::Read, this))
    , writable(new QSocketNotifier(Descriptor, QSocketNotifier::Write, this))
    , hangUpCheck(new QTimer(this))
{
    // Answers that the client does not read wait mostly here, where they
    // are counted, rather than unseen in the kernel.
    const int sendBuffer = SendBufferBytes;
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    struct ucred peer = {};
    socklen_t length = sizeof peer;
    strName = ::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0
        ? QStringLiteral("control client (pid %1)").arg(peer.pid)
        : QStringLiteral("control client");
    writable->setEnabled(false);
    connect(readable, &QSocketNotifier::activated, this, &ControlClient::ReadSome);
    connect(writable, &QSocketNotifier::activated, this, &ControlClient::Flush);
    connect(hangUpCheck, &QTimer::timeout, this, &ControlClient::LookForHangUp);
}

ControlClient::~ControlClient()
{
    // The runners may be gone already, with the till.
    if (!closed)
        ::close(descriptor);
}

void ControlClient::ReadSome()
{
    char chunk[ReadChunk];
    const ssize_t got = ::recv(descriptor, chunk, sizeof chunk, MSG_DONTWAIT);
    if (got < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        Drop({}); // reset by the client: it has gone
        return;
    }
    if (got == 0) {
        // The client has sent all it will; a last line without its end
        // counts as a line.
        sendingEnded = true;
        readable->setEnabled(false);
        if (input.size() > consumed && !input.endsWith('\n') && !skipping)
            input += '\n';
        hangUpCheck->start(HangUpCheckMs);
    } else {
        input.append(chunk, int(got));
    }
    TakeLines();
}

void ControlClient::TakeLines()
{
    // An answer given while a line is queued comes back here; the outer
    // call goes on.
    if (taking)
        return;
    taking = true;
    while (!closed && waiting.size() < size_t(MaxAhead)) {
        const int end = input.indexOf('\n', consumed);
        const int have = input.size() - consumed;
        if (skipping) {
            skipped += end < 0 ? have : end - consumed;
            if (skipped > MaxUnended) {
                Drop(QStringLiteral("a line ran past %1 bytes without its end").arg(MaxUnended));
                break;
            }
            if (end < 0) {
                consumed = input.size();
                break;
            }
            consumed = end + 1;
            skipping = false;
            continue;
        }
        if (end < 0 ? have > MaxLine : end - consumed > MaxLine) {
            // Refused now, in its turn; the rest of it is skipped as it comes.
            skipping = true;
            skipped = 0;
            Queue({});
            continue;
        }
        if (end < 0)
            break;
        QByteArray line = input.mid(consumed, end - consumed);
        consumed = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        Queue(line);
    }
    taking = false;
    if (closed)
        return;
    // What was taken leaves the buffer once it is most of it, not a copy of
    // the rest for each line.
    if (consumed > input.size() / 2) {
        input.remove(0, consumed);
        consumed = 0;
    }
    UpdateReading();
    EndIfDone();
}

void ControlClient::UpdateReading()
{
    // Past the bound, or with whole lines still to take, nothing more is
    // read: what the client sends waits in the kernel, which holds it back.
    const bool room = waiting.size() < size_t(MaxAhead) && input.indexOf('\n', consumed) < 0;
    readable->setEnabled(room && !sendingEnded);
}

void ControlClient::Queue(const QByteArray &line)
{
    const quint64 number = firstWaiting + waiting.size();
    waiting.emplace_back();
    const QPointer<ControlClient> self(this);
    const auto answer = [self, number](const ActionAnswer &answer) {
        if (self)
            self->Answer(number, answer.Text().toUtf8());
    };
    QString text;
    QString reason = skipping ? QStringLiteral("line longer than %1 bytes").arg(MaxLine) : DecodeActionLine(line, text);
    if (!reason.isEmpty()) {
        if (ScriptRunner *runner = lanes.Unrouted())
            runner->QueueRefusal(reason, answer, this);
        else
            answer(ActionAnswer::Unreadable(reason));
        return;
    }
    ScriptRunner *runner = lanes.Route(text, reason);
    if (runner)
        runner->QueueLine(text, answer, this);
    else
        answer(reason.isEmpty() ? ActionAnswer::Ok() : ActionAnswer::Unreadable(reason));
}

void ControlClient::Answer(quint64 Line, const QByteArray &answer)
{
    if (closed)
        return;
    waiting[size_t(Line - firstWaiting)] = answer;
    while (!waiting.empty() && waiting.front()) {
        output += *waiting.front() + '\n';
        waiting.pop_front();
        ++firstWaiting;
    }
    // The answers of a burst of actions leave in one write, once the burst
    // is over; the stream's texts of each action have left before it.
    // A client that reads is never made to look as if it did not.
    if (output.size() >= MaxAnswerBytes / 2)
        Flush();
    else if (!flushQueued && !output.isEmpty()) {
        flushQueued = true;
        QMetaObject::invokeMethod(this, [this] {
            flushQueued = false;
            Flush();
        }, Qt::QueuedConnection);
    }
    // Room for the lines held back.
    TakeLines();
}

void ControlClient::Flush()
{
    while (!closed && !output.isEmpty()) {
        const ssize_t sent = ::send(descriptor, output.constData(), size_t(output.size()), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                Drop({}); // the client has gone
                return;
            }
            break;
        }
        output.remove(0, int(sent));
    }
    if (closed)
        return;
    if (output.size() > MaxAnswerBytes) {
        Drop(QStringLiteral("it reads no answers (%1 bytes waiting for it, limit %2)")
                 .arg(output.size())
                 .arg(MaxAnswerBytes));
        return;
    }
    writable->setEnabled(!output.isEmpty());
    EndIfDone();
}

void ControlClient::LookForHangUp()
{
    struct pollfd probe = {descriptor, POLLOUT, 0};
    if (::poll(&probe, 1, 0) == 1 && (probe.revents & (POLLHUP | POLLERR)))
        Drop({});
}

void ControlClient::EndIfDone()
{
    if (sendingEnded && waiting.empty() && output.isEmpty() && consumed == input.size() && !closed) {
        // Every answer is out: the end of the connection tells the client.
        Close();
        deleteLater();
    }
}

void ControlClient::Drop(const QString &strReason)
{
    if (closed)
        return;
    if (!strReason.isEmpty())
        WriteDiagnostic(QStringLiteral("dropped %1: %2").arg(strName, strReason));
    Close();
    deleteLater();
}

void ControlClient::Close()
{
    if (closed)
        return;
    closed = true;
    // Its lines go with it, and its wait ends.
    lanes.Withdraw(this);
    readable->setEnabled(false);
    writable->setEnabled(false);
    hangUpCheck->stop();
    ::close(descriptor);
}
