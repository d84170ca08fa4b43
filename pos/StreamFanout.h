#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <vector>

#include "outputs/StreamSettings.h"
#include "pos/TCPOutput.h"

class FaultQueue;
class FaultStream;
class MqttOutput;
class StreamFrames;
class StreamLog;
class StreamTarget;

// The one point between the controller's texts and every output: each text
// becomes bytes once, with the chosen line ends, and every output gets those
// same bytes in one write: the server's clients, then each target, then the log.
// With faults on, each client and target named gets them on its way out; the
// log records the true bytes, and each fault as it is planned.
class StreamFanout : public QObject
{
    Q_OBJECT
public:
    ~StreamFanout() override;

    // Listens (unless told not to) and starts reaching every target at once.
    // The log is the given one, opened already by its owner, or else the
    // settings' file, opened here.
    StreamFanout(QObject *parent, const StreamSettings &settings, StreamLog *openLog = nullptr);

    // The listening server, or nullptr when the till only sends out.
    TCPOutput *Server() const;
    const QVector<StreamTarget *> &Targets() const;
    // The broker among the targets, or nullptr.
    MqttOutput *Mqtt() const;
    // The server of the same stream without faults, or nullptr.
    TCPOutput *CleanServer() const;
    // The server of the sale's events, or nullptr.
    TCPOutput *EventsServer() const;

    // Faults switched off and on, on every output, while the till runs;
    // false when no output has any.
    bool SetFaultsActive(bool blActive);
    // Whether any output has faults, and whether they are switched on now.
    bool HasFaults() const;
    bool FaultsActive() const;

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
    // The same for several (a store's lanes): the clients of all of them are
    // waited for together, so that no lane's wait for clients that read
    // nothing leaves another's clients without theirs.
    static void Finish(const QVector<StreamFanout *> &fanouts, int msecs);

    // One sale event, a JSON object, to the clients of the events port, as
    // a line of its own; LF whatever the stream's line ends, as JSON lines
    // are read.
    void SendEvent(const QByteArray &json);

    // The bytes that every output gets for a text.
    static QByteArray Encode(const QString &strText, LineEnd lineEnd);

Q_SIGNALS:
    // Each write as it leaves, the true bytes, once every other output has it.
    void Written(const QByteArray &data);

private:
    // A target's faults, when its output has them.
    struct TargetFaults {
        std::unique_ptr<FaultStream> stream;
        FaultQueue *queue = nullptr;
        // Plans are left out for want of room; said once until one fits.
        bool blLeavingOut = false;
    };

    // A server of this output, its clients in the log, with the faults of
    // the settings for it.
    TCPOutput *AddServer(const QHostAddress &address, quint16 Port, FaultOutput output, const FaultSettings &faults);
    void AddTargetFaults(const FaultSettings &faults, StreamTarget *target, FaultOutput output, int Ordinal);
    // The bytes to one target, through its faults if it has any; true when
    // they reached it.
    bool WriteTo(int Target, const QByteArray &data);

    TCPOutput *server = nullptr;
    TCPOutput *clean = nullptr;
    TCPOutput *events = nullptr;
    // Beside targets, one for each; empty while no target has faults.
    std::vector<TargetFaults> targetFaults;
    // Beside targets, for each message output, when the stream is framed.
    std::vector<std::unique_ptr<StreamFrames>> targetFrames;
    QVector<StreamTarget *> targets;
    MqttOutput *mqtt = nullptr;
    StreamLog *log = nullptr;
    LineEnd lineEnd;
    bool held = false;
    bool hasFaults = false;
    bool faultsActive = true;
    QString heldText;
};
