#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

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
    // The log is the given one, opened already by its owner, or else the
    // settings' file, opened here.
    StreamFanout(QObject *parent, const StreamSettings &settings, StreamLog *openLog = nullptr);

    // The listening server, or nullptr when the till only sends out.
    TCPOutput *Server() const;
    const QVector<StreamTarget *> &Targets() const;
    // The broker among the targets, or nullptr.
    MqttOutput *Mqtt() const;

    void Send(const QString &strText);
    // The texts of one request: each client of the server gets all of them
    // before the next client gets any (TCPOutput::Burst); targets and the log
    // get each text as a write of its own.
    void SendTogether(const QStringList &texts);

    // While held, the texts are joined and leave as one write when the hold
    // ends: the same bytes in fewer writes, for a driver that acts faster
    // than any client could tell the actions apart.
    void Hold(bool blHold);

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
    bool held = false;
    QString heldText;
};
