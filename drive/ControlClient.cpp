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

ControlClient::ControlClient(int Descriptor, const ControlLanes &lanes, QObject *parent)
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
        if (!input.isEmpty() && !skipping)
            input += '\n';
        TakeLines();
        if (closed)
            return;
        input.clear();
        hangUpCheck->start(HangUpCheckMs);
        EndIfDone();
        return;
    }
    input.append(chunk, int(got));
    TakeLines();
}

void ControlClient::TakeLines()
{
    while (!closed) {
        const int end = input.indexOf('\n');
        if (skipping) {
            skipped += end < 0 ? input.size() : end;
            if (skipped > MaxUnended) {
                Drop(QStringLiteral("a line ran past %1 bytes without its end").arg(MaxUnended));
                return;
            }
            if (end < 0) {
                input.clear();
                return;
            }
            input.remove(0, end + 1);
            skipping = false;
            continue;
        }
        if (end < 0 ? input.size() > MaxLine : end > MaxLine) {
            // Refused now, in its turn; the rest of it is skipped as it comes.
            skipping = true;
            skipped = 0;
            Queue({});
            continue;
        }
        if (end < 0)
            return;
        QByteArray line = input.left(end);
        input.remove(0, end + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        Queue(line);
    }
}

void ControlClient::Queue(const QByteArray &line)
{
    if (waiting.size() >= size_t(MaxWaiting)) {
        Drop(QStringLiteral("it sent more than %1 lines ahead of their answers").arg(MaxWaiting));
        return;
    }
    const quint64 number = firstWaiting + waiting.size();
    waiting.emplace_back();
    const QPointer<ControlClient> self(this);
    const auto answer = [self, number](const QString &strAnswer) {
        if (self)
            self->Answer(number, strAnswer.toUtf8());
    };
    QString text;
    QString reason = skipping ? QStringLiteral("line longer than %1 bytes").arg(MaxLine) : DecodeActionLine(line, text);
    if (!reason.isEmpty()) {
        if (ScriptRunner *runner = lanes.Unrouted())
            runner->QueueRefusal(reason, answer, this);
        else
            answer(QStringLiteral("error: ") + reason);
        return;
    }
    ScriptRunner *runner = lanes.Route(text, reason);
    if (runner)
        runner->QueueLine(text, answer, this);
    else
        answer(reason.isEmpty() ? QStringLiteral("ok") : QStringLiteral("error: ") + reason);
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
    Flush();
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
    if (sendingEnded && waiting.empty() && output.isEmpty() && !closed) {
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
