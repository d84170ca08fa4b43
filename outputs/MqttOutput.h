#pragma once

#include "outputs/HeldWrites.h"
#include "outputs/StreamSettings.h"
#include "outputs/StreamTarget.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QSocketNotifier;
struct mosquitto;

// The stream published to an MQTT broker, on the event loop through
// libmosquitto's socket, every message at the broker's QoS (1 unless set).
// Under the prefix:
//   stream  each write, exactly its bytes
//   events  one JSON object per event of the sale (see SaleEvents)
//   status  retained: "online" once connected; "offline" as the broker's
//           last will when the till dies, and from the till's orderly end
//
// What is written while the broker is away is held (HeldWrites) and
// published once it is back, in order, within the bound of what is held
// together with what the broker has not acknowledged yet.
class MqttOutput : public StreamTarget
{
    Q_OBJECT
public:
    static constexpr int MaxHeldMessages = HeldWrites::MaxWrites;
    static constexpr int KeepAliveSecs = 30;

    // MQTT's longest topic name, in bytes of UTF-8.
    static constexpr int MaxTopicBytes = 65535;
    // The topics under the prefix, each PREFIX/<name>.
    static constexpr char StreamName[] = "/stream";
    static constexpr char EventsName[] = "/events";
    static constexpr char StatusName[] = "/status";

    // Why the topics under strPrefix would not be valid MQTT topic names
    // (UTF-8 with no NUL or other control character, no wildcard, not a
    // broker's own $ topic, each within MaxTopicBytes), or empty when they
    // are. A lone surrogate stands for a byte of the command line that is not
    // UTF-8.
    static QString TopicPrefixFault(const QString &strPrefix);

    MqttOutput(QObject *parent, const MqttBroker &broker, const QString &strTopicPrefix);
    ~MqttOutput() override;

    void Start() override;
    // To PREFIX/stream; true when it went to the broker now, false when it
    // was held or dropped.
    bool Write(const QByteArray &data) override;
    // To PREFIX/events, held and bounded like the stream.
    void PublishEvent(const QByteArray &json);
    // Publishes "offline", lets what is queued reach the broker until the
    // deadline, and disconnects in order. Runs without the event loop.
    void Finish(QDeadlineTimer deadline) override;

    // Messages handed to the broker and not yet acknowledged, and those held.
    int Pending() const;

Q_SIGNALS:
    // Once the broker is back after a reset on purpose: the messages that
    // were on their way, unacknowledged, which the library sends again whole.
    void Redelivered(QString strTarget, qint64 Messages, qint64 Bytes);

private:
    void Retry() override;
    // Connects to the host, given as a name or an address.
    void Connect(const QString &strHost);
    void Close() override;
    void ArmReset() override;
    void Fail(const QString &strReason);
    bool Publish(const QByteArray &topic, const QByteArray &payload);
    bool HandOn(const QByteArray &topic, const QByteArray &payload, bool blRetain);
    // Runs one step of libmosquitto and handles what its callbacks noted.
    void Step(int (*step)(mosquitto *, int));
    void AfterStep(int rc);
    void WatchWrites();
    void OnConnected();

    static void OnConnect(mosquitto *, void *self, int rc);
    static void OnDisconnect(mosquitto *, void *self, int rc);
    static void OnPublish(mosquitto *, void *self, int mid);
    static void OnLog(mosquitto *, void *self, int level, const char *text);
    // Until the deadline, without the event loop: steps libmosquitto while
    // the connection lasts and blWaiting() holds.
    void StepUntil(QDeadlineTimer deadline, const std::function<bool()> &blWaiting);

    MqttBroker broker;
    QByteArray streamTopic, eventsTopic, statusTopic;
    mosquitto *mosq = nullptr;
    std::unique_ptr<QSocketNotifier> readNotifier, writeNotifier;
    QTimer connectTimer, keepAliveTimer;
    bool connected = false;
    int lookupId = -1;
    // Set by the callbacks, handled once libmosquitto has returned.
    int connack = -1;
    bool lost = false;
    // OpenSSL's reason for the last TLS failure, from libmosquitto's log.
    QString strTlsReason;

    // What the broker has not acknowledged, by message id, and its bytes.
    QHash<int, int> unacknowledged;
    qint64 unacknowledgedBytes = 0;
    // Within mosquitto_publish, and the message it was done with there.
    bool publishing = false;
    int publishedAtOnce = -1;
    HeldWrites held;
    // On their way when a reset on purpose struck; -1 without one.
    qint64 resetMessages = -1, resetBytes = 0;
};
