#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <optional>

#include "pos/StreamSettings.h"
#include "pos/TCPOutput.h"

class MqttOutput;
class StreamLog;
class StreamTarget;

// The one point between the controller's texts and every output: each text
// becomes bytes once, with the chosen line ends, and every output gets those
// same bytes in one write: the server's clients, then each target, then the log.
class StreamFanout : public QObject
{
    Q_OBJECT
public:
    // Listens (unless told not to) and starts reaching every target at once.
    StreamFanout(QObject *parent, const StreamSettings &settings);

    // The listening server, or nullptr when the till only sends out.
    TCPOutput *Server() const;
    const QVector<StreamTarget *> &Targets() const;
    // The broker among the targets, or nullptr.
    MqttOutput *Mqtt() const;

    void Send(const QString &strText);

    // The texts sent while it lives reach each client of the server
    // together (TCPOutput::Burst); targets and the log get each at once.
    class Burst
    {
    public:
        explicit Burst(StreamFanout &stream);

    private:
        std::optional<TCPOutput::Burst> server;
    };

    // The end of the till: everything queued may leave, all outputs
    // together waiting at most msecs.
    void Finish(int msecs);

    // The bytes that every output gets for a text.
    static QByteArray Encode(const QString &strText, LineEnd lineEnd);

private:
    TCPOutput *server = nullptr;
    QVector<StreamTarget *> targets;
    MqttOutput *mqtt = nullptr;
    StreamLog *log = nullptr;
    LineEnd lineEnd;
};
