#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QString>

struct mosquitto;

// A subscriber on a loopback broker that keeps every message it gets, on
// libmosquitto's own thread, reconnecting by itself when the broker goes.
// With a client id it keeps a persistent session, so that the broker holds
// its messages while it is away. It subscribes at QoS 1 unless told.
class MqttSubscriber
{
public:
    struct Message {
        QByteArray topic;
        QByteArray payload;
        bool blRetained;
        // As it came: the lower of the publisher's and the subscription's.
        int qos;
    };

    MqttSubscriber(quint16 port, const QByteArray &filter, const QByteArray &clientId = {},
                   const QByteArray &user = {}, const QByteArray &password = {}, int qos = 1);
    ~MqttSubscriber();
    MqttSubscriber(const MqttSubscriber &) = delete;
    MqttSubscriber &operator=(const MqttSubscriber &) = delete;

    // The broker has confirmed the subscription.
    bool Subscribed();
    QList<Message> Messages();
    // The payloads on one topic, in their order.
    QList<QByteArray> Payloads(const QByteArray &topic);
    QByteArray Joined(const QByteArray &topic);

private:
    static void OnConnect(mosquitto *, void *self, int rc);
    static void OnSubscribe(mosquitto *, void *self, int, int, const int *);
    static void OnMessage(mosquitto *, void *self, const struct mosquitto_message *message);

    mosquitto *mosq;
    QByteArray filter;
    int qos;
    QMutex mutex;
    bool subscribed = false;
    QList<Message> messages;
};
