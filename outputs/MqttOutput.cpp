#include "outputs/MqttOutput.h"

#include "base/Diagnostic.h"
#include "base/ErrnoText.h"
#include "outputs/ServerSocket.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QSocketNotifier>

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr char Online[] = "online";
constexpr char Offline[] = "offline";

QString ErrorText(int rc, int savedErrno, const QString &strTlsReason = {})
{
    if (rc == MOSQ_ERR_TLS && !strTlsReason.isEmpty()) {
        QString text = QString::fromUtf8(mosquitto_strerror(rc));
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        return text + QStringLiteral(": ") + strTlsReason;
    }
    if (rc == MOSQ_ERR_ERRNO)
        return ErrnoText(savedErrno);
    if (rc == MOSQ_ERR_CONN_LOST)
        return QStringLiteral("closed by the broker");
    return QString::fromUtf8(mosquitto_strerror(rc));
}

} // namespace

MqttOutput::MqttOutput(QObject *parent, const MqttBroker &broker, const QString &strTopicPrefix)
    : StreamTarget(parent, QStringLiteral("--mqtt ") + EndpointText(broker.strHost, broker.Port))
    , broker(broker)
    , streamTopic(strTopicPrefix.toUtf8() + StreamName)
    , eventsTopic(strTopicPrefix.toUtf8() + EventsName)
    , statusTopic(strTopicPrefix.toUtf8() + StatusName)
    , held(Name(), QStringLiteral("messages"), QStringLiteral("the broker"))
{
    static const bool initialised = mosquitto_lib_init() == MOSQ_ERR_SUCCESS;
    Q_UNUSED(initialised);
    // At QoS 1 or 0 a clean session under a client id of the library's
    // choosing: what the broker keeps for the till is only the retained
    // status. QoS 2 gives a message once only if the broker remembers, across
    // a reconnect and its own restart, which messages of the till it has
    // taken: a persistent session, under an id that stays the same, the
    // prefix that already tells this till's lane apart from every other.
    const bool persistent = broker.Qos == 2;
    mosq = mosquitto_new(persistent ? strTopicPrefix.toUtf8().constData() : nullptr, !persistent, this);
    mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(mosq, &MqttOutput::OnConnect);
    mosquitto_disconnect_callback_set(mosq, &MqttOutput::OnDisconnect);
    mosquitto_publish_callback_set(mosq, &MqttOutput::OnPublish);
    mosquitto_log_callback_set(mosq, &MqttOutput::OnLog);
    mosquitto_will_set(mosq, statusTopic.constData(), int(std::strlen(Offline)), Offline, broker.Qos, true);
    if (!broker.strUser.isEmpty())
        mosquitto_username_pw_set(mosq, broker.strUser.toUtf8().constData(),
                                  broker.password.isEmpty() ? nullptr : broker.password.constData());

    connectTimer.setSingleShot(true);
    connect(&connectTimer, &QTimer::timeout, this, [this] {
        Fail(QStringLiteral("no answer within %1 s").arg(ConnectTimeoutMs / 1000));
    });
    // Sends the keep-alive pings and notices a broker that stopped answering.
    keepAliveTimer.setInterval(1000);
    connect(&keepAliveTimer, &QTimer::timeout, this, [this] {
        const int rc = mosquitto_loop_misc(mosq);
        AfterStep(rc == MOSQ_ERR_NO_CONN ? MOSQ_ERR_SUCCESS : rc);
    });
}

MqttOutput::~MqttOutput()
{
    readNotifier.reset();
    writeNotifier.reset();
    Close();
    mosquitto_destroy(mosq);
}

int MqttOutput::Pending() const
{
    return unacknowledged.size() + held.Size();
}

void MqttOutput::Start()
{
    Retry();
}

bool MqttOutput::Write(const QByteArray &data)
{
    return Publish(streamTopic, data);
}

void MqttOutput::PublishEvent(const QByteArray &json)
{
    Publish(eventsTopic, json);
}

bool MqttOutput::Publish(const QByteArray &topic, const QByteArray &payload)
{
    if (!held.Admit(payload.size(), unacknowledged.size(), unacknowledgedBytes))
        return false;
    if (connected)
        return HandOn(topic, payload, false);
    held.Hold({topic, payload});
    return false;
}

bool MqttOutput::HandOn(const QByteArray &topic, const QByteArray &payload, bool blRetain)
{
    int mid = 0;
    // libmosquitto writes at once when the socket takes it, as the server does.
    // At QoS 0 it is then done with the message before it returns, and says
    // so from within: that message is not waited for.
    publishedAtOnce = -1;
    publishing = true;
    const int rc =
        mosquitto_publish(mosq, &mid, topic.constData(), payload.size(), payload.constData(), broker.Qos, blRetain);
    publishing = false;
    if (rc != MOSQ_ERR_SUCCESS)
        return false;
    if (publishedAtOnce == mid)
        return true;
    unacknowledged.insert(mid, payload.size());
    unacknowledgedBytes += payload.size();
    WatchWrites();
    return true;
}

void MqttOutput::Retry()
{
    Close();
    if (!broker.strCaFile.isEmpty()) {
        const int rc = mosquitto_tls_set(mosq, broker.strCaFile.toLocal8Bit().constData(), nullptr, nullptr, nullptr,
                                         nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            return Fail(QStringLiteral("cannot use the CA file %1: %2").arg(broker.strCaFile, ErrorText(rc, errno)));
    }
    // libmosquitto would look a name up itself and hold the window meanwhile;
    // Qt looks it up on a thread of its own. Only TLS needs the name itself,
    // to check the broker's certificate against it.
    if (!broker.strCaFile.isEmpty() || !QHostAddress(broker.strHost).isNull())
        return Connect(broker.strHost);
    lookupId = QHostInfo::lookupHost(broker.strHost, this, [this](const QHostInfo &info) {
        lookupId = -1;
        const QHostAddress address = ReachableAddress(info);
        if (info.error() != QHostInfo::NoError || address.isNull())
            return Fail(info.errorString());
        Connect(address.toString());
    });
}

void MqttOutput::Connect(const QString &strHost)
{
    strTlsReason.clear();
    const int rc = mosquitto_connect_async(mosq, strHost.toUtf8().constData(), broker.Port, KeepAliveSecs);
    const int savedErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS)
        return Fail(ErrorText(rc, savedErrno));
    const int fd = mosquitto_socket(mosq);
    // As for the till's clients: the kernel holds no more than this for it.
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &ServerSocket::SendBufferBytes, sizeof ServerSocket::SendBufferBytes);
    readNotifier.reset(new QSocketNotifier(fd, QSocketNotifier::Read));
    writeNotifier.reset(new QSocketNotifier(fd, QSocketNotifier::Write));
    connect(readNotifier.get(), &QSocketNotifier::activated, this, [this] { Step(mosquitto_loop_read); });
    connect(writeNotifier.get(), &QSocketNotifier::activated, this, [this] { Step(mosquitto_loop_write); });
    WatchWrites();
    connectTimer.start(ConnectTimeoutMs);
}

void MqttOutput::Close()
{
    if (lookupId >= 0)
        QHostInfo::abortHostLookup(std::exchange(lookupId, -1));
    connectTimer.stop();
    keepAliveTimer.stop();
    connected = false;
    // Called from a notifier's own signal too: it goes once that returns.
    for (std::unique_ptr<QSocketNotifier> *notifier : {&readNotifier, &writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            notifier->release()->deleteLater();
        }
    }
    // libmosquitto resends what it had on its way when it connects again;
    // the bound counts only what the till hands it from now on.
    unacknowledged.clear();
    unacknowledgedBytes = 0;
}

void MqttOutput::ArmReset()
{
    // The library closes its socket when it connects again, with a reset.
    if (mosquitto_socket(mosq) >= 0)
        ServerSocket::ResetOnClose(mosquitto_socket(mosq));
    resetMessages = unacknowledged.size();
    resetBytes = unacknowledgedBytes;
}

void MqttOutput::Fail(const QString &strReason)
{
    Drop(strReason, QStringLiteral("connection lost: "), QStringLiteral("cannot connect: "));
}

void MqttOutput::Step(int (*step)(mosquitto *, int))
{
    const int rc = step(mosq, 1);
    const int savedErrno = errno;
    if (rc != MOSQ_ERR_SUCCESS && !lost)
        lost = true;
    if (lost) {
        lost = false;
        const int pendingConnack = std::exchange(connack, -1);
        // A broker that refuses the till says why in its answer.
        Fail(pendingConnack > 0 ? QString::fromUtf8(mosquitto_connack_string(pendingConnack))
                                : ErrorText(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc, savedErrno, strTlsReason));
        return;
    }
    AfterStep(rc);
}

void MqttOutput::AfterStep(int rc)
{
    if (rc != MOSQ_ERR_SUCCESS || lost) {
        lost = false;
        Fail(ErrorText(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : rc, errno, strTlsReason));
        return;
    }
    if (connack == 0) {
        connack = -1;
        OnConnected();
    }
    WatchWrites();
}

void MqttOutput::WatchWrites()
{
    if (writeNotifier)
        writeNotifier->setEnabled(mosquitto_want_write(mosq));
}

void MqttOutput::OnConnected()
{
    connectTimer.stop();
    keepAliveTimer.start();
    connected = true;
    HandOn(statusTopic, Online, true);
    // What was written meanwhile goes out in its order, after the status.
    while (!held.IsEmpty()) {
        const HeldWrites::Write message = held.Take();
        HandOn(message.topic, message.payload, false);
    }
    SetUp(QStringLiteral("connected"));
    if (resetMessages >= 0) {
        emit Redelivered(Name(), resetMessages, resetBytes);
        resetMessages = -1;
        resetBytes = 0;
    }
    ReportHeld(held);
}

void MqttOutput::StepUntil(QDeadlineTimer deadline, const std::function<bool()> &blWaiting)
{
    const int fd = mosquitto_socket(mosq);
    while (fd >= 0 && !lost && blWaiting() && !deadline.hasExpired()) {
        pollfd watch = {fd, short(POLLIN | (mosquitto_want_write(mosq) ? POLLOUT : 0)), 0};
        if (::poll(&watch, 1, int(std::clamp<qint64>(deadline.remainingTime(), 1, 1000))) <= 0)
            continue;
        if ((watch.revents & POLLOUT) && mosquitto_loop_write(mosq, 1) != MOSQ_ERR_SUCCESS)
            break;
        if ((watch.revents & ~POLLOUT) && mosquitto_loop_read(mosq, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
}

void MqttOutput::Finish(QDeadlineTimer deadline)
{
    StreamTarget::Finish(deadline);
    // A connection on its way, whose CONNECT the broker may have accepted
    // already: its answer is awaited, so that what is held goes out.
    if (!connected && lookupId < 0 && readNotifier) {
        StepUntil(deadline, [this] { return connack < 0; });
        if (std::exchange(connack, -1) == 0)
            OnConnected();
    }
    if (!connected) {
        held.LostAtEnd();
        Close();
        return;
    }
    connectTimer.stop();
    keepAliveTimer.stop();
    HandOn(statusTopic, Offline, true);
    // Without the event loop, which may be gone when the till ends.
    StepUntil(deadline, [this] { return connected && !unacknowledged.isEmpty(); });
    // Only once the broker has the offline status does the till say goodbye;
    // otherwise the connection just closes and the last will says it.
    if (connected && unacknowledged.isEmpty()) {
        mosquitto_disconnect(mosq);
        StepUntil(deadline, [this] { return mosquitto_want_write(mosq); });
    } else if (!unacknowledged.isEmpty()) {
        WriteDiagnostic(Name() + QStringLiteral(": %1 messages were not acknowledged by the broker at the end")
                                     .arg(unacknowledged.size()));
    }
    Close();
}

void MqttOutput::OnLog(mosquitto *, void *self, int level, const char *text)
{
    // libmosquitto names OpenSSL's reason only in its log; its error code
    // says no more than that TLS failed.
    static const QByteArray tlsError = QByteArrayLiteral("OpenSSL Error[");
    const QByteArray line(text);
    if (level != MOSQ_LOG_ERR || !line.startsWith(tlsError))
        return;
    auto *output = static_cast<MqttOutput *>(self);
    // The first is the cause; the ones after it follow from it.
    if (output->strTlsReason.isEmpty())
        output->strTlsReason = QString::fromUtf8(line.mid(line.indexOf("]: ") + 3));
}

void MqttOutput::OnConnect(mosquitto *, void *self, int rc)
{
    static_cast<MqttOutput *>(self)->connack = rc;
}

void MqttOutput::OnDisconnect(mosquitto *, void *self, int)
{
    auto *output = static_cast<MqttOutput *>(self);
    output->connected = false;
    output->lost = true;
}

void MqttOutput::OnPublish(mosquitto *, void *self, int mid)
{
    auto *output = static_cast<MqttOutput *>(self);
    const auto found = output->unacknowledged.constFind(mid);
    if (found == output->unacknowledged.constEnd()) {
        if (output->publishing)
            output->publishedAtOnce = mid;
        return;
    }
    output->unacknowledgedBytes -= found.value();
    output->unacknowledged.erase(found);
}
