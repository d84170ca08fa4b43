/*
 * Connects to a broker in the background and collects what arrives. The constructor starts the
 * library's thread and returns at once; that thread connects, subscribes when the connection is
 * accepted, and appends messages. The mutex guards the message list and the subscribed flag, which
 * the test's thread reads through copies.
 */
#include "tests/shared/MqttSubscriber.h"

#include <QMutexLocker>

#include <mosquitto.h>

MqttSubscriber::MqttSubscriber(quint16 port, const QByteArray &filter, const QByteArray &clientId,
                               const QByteArray &user, const QByteArray &password, int qos)
    : filter(filter)
    , qos(qos)
{
    // A static initialiser runs once per process, however many subscribers are made.
    static const bool initialised = mosquitto_lib_init() == MOSQ_ERR_SUCCESS;
    Q_UNUSED(initialised);
    // Without an id the library makes one up and the session is clean; with an id the clean flag
    // is false. The last argument comes back to the callbacks as self.
    mosq = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(), clientId.isEmpty(), this);
    mosquitto_connect_callback_set(mosq, &MqttSubscriber::OnConnect);
    mosquitto_subscribe_callback_set(mosq, &MqttSubscriber::OnSubscribe);
    mosquitto_message_callback_set(mosq, &MqttSubscriber::OnMessage);
    if (!user.isEmpty())
        mosquitto_username_pw_set(mosq, user.constData(), password.constData());
    mosquitto_reconnect_delay_set(mosq, 1, 1, false);
    mosquitto_connect_async(mosq, "127.0.0.1", port, 10);
    mosquitto_loop_start(mosq);
}

MqttSubscriber::~MqttSubscriber()
{
    // The thread must have ended before the handle is destroyed, as its callbacks use both the
    // handle and this object.
    mosquitto_disconnect(mosq);
    mosquitto_loop_stop(mosq, true);
    mosquitto_destroy(mosq);
}

bool MqttSubscriber::Subscribed()
{
    QMutexLocker lock(&mutex);
    return subscribed;
}

QList<MqttSubscriber::Message> MqttSubscriber::Messages()
{
    QMutexLocker lock(&mutex);
    return messages;
}

QList<QByteArray> MqttSubscriber::Payloads(const QByteArray &topic)
{
    QList<QByteArray> payloads;
    // Messages() returns a copy taken under the lock, so the thread can go on appending during
    // this loop.
    for (const Message &message : Messages())
        if (message.topic == topic)
            payloads << message.payload;
    return payloads;
}

QByteArray MqttSubscriber::Joined(const QByteArray &topic)
{
    return Payloads(topic).join();
}

void MqttSubscriber::OnConnect(mosquitto *mosq, void *self, int rc)
{
    if (rc != 0)
        return;
    auto *subscriber = static_cast<MqttSubscriber *>(self);
    // Subscribing here rather than in the constructor repeats it after a reconnect, which a clean
    // session needs.
    mosquitto_subscribe(mosq, nullptr, subscriber->filter.constData(), subscriber->qos);
}

void MqttSubscriber::OnSubscribe(mosquitto *, void *self, int, int, const int *)
{
    auto *subscriber = static_cast<MqttSubscriber *>(self);
    QMutexLocker lock(&subscriber->mutex);
    subscriber->subscribed = true;
}

void MqttSubscriber::OnMessage(mosquitto *, void *self, const struct mosquitto_message *message)
{
    auto *subscriber = static_cast<MqttSubscriber *>(self);
    QMutexLocker lock(&subscriber->mutex);
    // The library frees the message after the callback, so topic and payload are copied.
    subscriber->messages.append({QByteArray(message->topic),
                                 QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
                                 message->retain, message->qos});
}
