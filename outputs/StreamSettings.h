#pragma once

#include <QHostAddress>
#include <QString>
#include <QVector>

#include <memory>

#include "faults/FaultRules.h"
#include "outputs/HeldWrites.h"
#include "outputs/StreamPort.h"

class StreamFormat;

// A receiver that the till reaches itself: a host name or address and a port.
struct StreamEndpoint {
    QString strHost;
    quint16 Port = 0;

    bool operator==(const StreamEndpoint &other) const { return strHost == other.strHost && Port == other.Port; }
};

// A serial line, always 8 data bits, no parity, one stop bit, no flow control.
struct SerialLine {
    QString strDevice;
    qint32 Baud = 9600;

    bool operator==(const SerialLine &other) const { return strDevice == other.strDevice && Baud == other.Baud; }
};

enum class LineEnd { LF, CRLF };

// How the stream is cut into the messages of a message output (UDP, the
// broker's stream topic): each write as it is, each line, or each sale
// (start line to finish or cancel line, a line outside a sale alone).
// Joined, the messages are the stream's bytes whichever it is.
enum class Frame { Write, Line, Sale };

// The pauses before each new try to reach a target that is away: FirstMs,
// then twice as long each time, up to LastMs; a success starts again at
// FirstMs.
struct RetrySchedule {
    int FirstMs = 250;
    int LastMs = 2000;

    bool operator==(const RetrySchedule &other) const { return FirstMs == other.FirstMs && LastMs == other.LastMs; }
};

// An MQTT broker that the till publishes to. An empty host: none.
struct MqttBroker {
    static constexpr quint16 DefaultPort = 1883;

    QString strHost;
    quint16 Port = DefaultPort;
    // Empty: tilvara/<this machine's host name>/<the stream's port>.
    QString strTopic;
    // Empty: no user name, and so no password.
    QString strUser;
    QByteArray password;
    // Empty: plain TCP; else TLS, with the broker's certificate checked
    // against this CA.
    QString strCaFile;
    // The QoS of every message; at 2 the session is a persistent one, under
    // the topic prefix as its client id.
    int Qos = 1;

    bool IsSet() const { return !strHost.isEmpty(); }
};

// Where the transaction stream goes and how its lines end. The defaults are
// the plain till: TCP port 8081 on every address, LF, nothing else.
struct StreamSettings {
    bool blListen = true;
    QHostAddress listenAddress = QHostAddress(QHostAddress::Any);
    quint16 Port = StreamPort;
    QVector<StreamEndpoint> connectTargets;
    // The most writes held for a --connect receiver while it is away (see
    // HeldWrites); 0: none, it gets only what is written while it is there.
    int ConnectHold = HeldWrites::MaxWrites;
    RetrySchedule retry;
    QVector<StreamEndpoint> udpTargets;
    QVector<SerialLine> serialLines;
    LineEnd lineEnd = LineEnd::LF;
    Frame frame = Frame::Write;
    // Empty: no log.
    QString strLogFile;
    MqttBroker mqtt;
    // Which lane of a store this till is, for the broker's events.
    int Lane = 1;
    // Faults put on the outputs on purpose; none by default.
    FaultSettings faults;
    // A second port that serves the same stream without faults; 0: none.
    quint16 CleanPort = 0;
    // A port that serves the sale's events, one JSON object a line; 0: none.
    quint16 EventsPort = 0;
    // The stream's texts from a template file; nullptr: the built-in texts.
    std::shared_ptr<const StreamFormat> format;
};

// "host:port", with an IPv6 address in brackets.
QString EndpointText(const QString &strHost, quint16 Port);

// The broker's topics start with this: the one given, or
// tilvara/<host name>/<port>, so that the tills of many machines and lanes
// stay apart on one broker.
QString MqttTopicPrefix(const StreamSettings &settings);
