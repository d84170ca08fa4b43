/*
 * Carries each text of the stream to its outputs. Send encodes it, broadcasts it to the servers
 * and passes it to WriteTo for each target, cut into messages first where the stream is framed.
 * WriteTo writes directly, or lets a FaultStream plan the bytes and a FaultQueue deliver them.
 * targetFrames and targetFaults are indexed by a target's place in targets, so that list must not
 * change once the constructor has filled it. The static Finish releases held text, then partial
 * frames, then queued faults, and only then waits for the outputs.
 */
#include "pos/StreamFanout.h"

#include "base/Diagnostic.h"
#include "faults/FaultQueue.h"
#include "faults/FaultStream.h"
#include "outputs/MqttOutput.h"
#include "outputs/OutboundTcp.h"
#include "outputs/SerialOutput.h"
#include "outputs/StreamLog.h"
#include "outputs/UdpOutput.h"
#include "pos/StreamFrames.h"
#include "pos/TCPOutput.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <optional>
#include <utility>

StreamFanout::StreamFanout(QObject *parent, const StreamSettings &settings, StreamLog *openLog)
    : QObject(parent)
    , log(openLog)
    , lineEnd(settings.lineEnd)
{
    // With neither an open log nor a file name, log stays null, so each use of it is guarded.
    if (!log && !settings.strLogFile.isEmpty()) {
        log = new StreamLog(this, settings.strLogFile);
        // Nobody above opened it: the stream goes on without its log.
        if (log->Refusal())
            WriteDiagnosticLine(log->Refusal()->strLine);
    }

    // The log has to be settled by now, because AddServer connects a server's signals to it only
    // when it is set.
    if (settings.blListen)
        server = AddServer(settings.listenAddress, settings.Port, FaultOutput::Tcp, settings.faults);
    // Gets default fault settings instead of the configured ones, so that the rules for the main
    // port do not touch it.
    if (settings.CleanPort != 0)
        clean = AddServer(settings.listenAddress, settings.CleanPort, FaultOutput::Tcp, FaultSettings());
    if (settings.EventsPort != 0)
        events = AddServer(settings.listenAddress, settings.EventsPort, FaultOutput::Events, settings.faults);

    // The order connect, UDP, serial, broker must match the kinds table below, which walks targets
    // with one running index.
    for (const StreamEndpoint &endpoint : settings.connectTargets)
        targets.append(new OutboundTcp(this, endpoint, settings.ConnectHold));
    for (const StreamEndpoint &endpoint : settings.udpTargets)
        targets.append(new UdpOutput(this, endpoint));
    for (const SerialLine &line : settings.serialLines)
        targets.append(new SerialOutput(this, line));
    if (settings.mqtt.IsSet()) {
        mqtt = new MqttOutput(this, settings.mqtt, MqttTopicPrefix(settings));
        if (log)
            connect(mqtt, &MqttOutput::Redelivered, log, &StreamLog::Redelivered);
        targets.append(mqtt);
    }
    // With Frame::Write the vector stays empty, which Send reads as no framing at all. Otherwise
    // every target has a slot, null for connect and serial targets, which get the writes uncut.
    if (settings.frame != Frame::Write) {
        // The message outputs: every UDP target and the broker's stream.
        targetFrames.resize(size_t(targets.size()));
        for (int i = 0; i < targets.size(); ++i) {
            if (qobject_cast<UdpOutput *>(targets[i]) || targets[i] == mqtt)
                targetFrames[size_t(i)] = std::make_unique<StreamFrames>(settings.frame, lineEnd);
        }
    }
    if (!settings.faults.rules.isEmpty()) {
        // Each target's ordinal is its place among the targets of its kind,
        // as the command line gave them.
        targetFaults.resize(size_t(targets.size()));
        int index = 0;
        // With two connect targets, one UDP target and a broker, index 0 and 1 are Connect
        // ordinals 0 and 1, index 2 is Udp ordinal 0 and index 3 is Mqtt ordinal 0.
        const std::pair<FaultOutput, int> kinds[] = {{FaultOutput::Connect, int(settings.connectTargets.size())},
                                                     {FaultOutput::Udp, int(settings.udpTargets.size())},
                                                     {FaultOutput::Serial, int(settings.serialLines.size())},
                                                     {FaultOutput::Mqtt, mqtt ? 1 : 0}};
        for (const auto &[output, count] : kinds) {
            for (int ordinal = 0; ordinal < count; ++ordinal, ++index)
                AddTargetFaults(settings.faults, targets[index], output, ordinal);
        }
    }
    // Signals and retry settings come before Start, so that an Up or Down raised inside Start
    // already reaches the log.
    for (StreamTarget *target : qAsConst(targets)) {
        if (log) {
            connect(target, &StreamTarget::Up, log, [this](const QString &strName) { log->Connected("target", strName); });
            connect(target, &StreamTarget::Down, log, [this](const QString &strName, const QString &strReason) {
                log->Disconnected("target", strName, strReason);
            });
            connect(target, &StreamTarget::Held, log, &StreamLog::Held);
        }
        target->SetRetry(settings.retry);
        target->Start();
    }
}

// Defaulted here and not in the header, because the unique_ptr members need FaultStream and
// StreamFrames to be complete types when they delete them.
StreamFanout::~StreamFanout() = default;

TCPOutput *StreamFanout::AddServer(const QHostAddress &address, quint16 Port, FaultOutput output,
                                    const FaultSettings &faults)
{
    auto *added = new TCPOutput(this, address, Port);
    added->SetOutput(output);
    // The log tells the two ports' clients apart by the record's key.
    const char *who = output == FaultOutput::Events ? "events_client" : "client";
    if (log) {
        // who points to a string literal, so the captured pointer stays valid as long as the
        // connection.
        connect(added, &TCPOutput::ClientConnected, log,
                [this, who](const QString &strAddress) { log->Connected(who, strAddress); });
        connect(added, &TCPOutput::ClientDisconnected, log,
                [this, who](const QString &strAddress, const QString &strReason) {
                    log->Disconnected(who, strAddress, strReason);
                });
    }
    // Faults must be set before Listen: TCPOutput gives a client its FaultStream when it accepts
    // it, so settings that came later would miss the clients already there.
    if (faults.IsOn(output)) {
        hasFaults = true;
        added->SetFaults(faults, [this](const FaultRecord &record) {
            if (log)
                log->Fault(record);
        });
    }
    // A port that cannot be taken is reported by Listen on standard error; the server is returned
    // all the same and then has no clients.
    added->Listen();
    return added;
}

// Fills the target's slot in targetFaults. A target without rules for its output keeps a null
// queue there, which tells WriteTo to write directly.
void StreamFanout::AddTargetFaults(const FaultSettings &faults, StreamTarget *target, FaultOutput output, int Ordinal)
{
    if (!faults.IsOn(output))
        return;
    TargetFaults &added = targetFaults[size_t(targets.indexOf(target))];
    hasFaults = true;
    added.stream = std::make_unique<FaultStream>(faults, output, Ordinal, target->Name());
    // What the faults hold for a target is bounded as what waits on its way.
    added.queue = new FaultQueue(
        this, StreamTarget::MaxQueued, [target](const QByteArray &bytes) { target->Write(bytes); },
        [target] { target->ResetOnPurpose(); });
}

// Switches the fault streams only. What a queue already holds is left in it and still leaves as
// planned.
bool StreamFanout::SetFaultsActive(bool blActive)
{
    faultsActive = blActive;
    bool any = false;
    // The call stands to the left of || so that it runs for both servers; with any in front, a
    // true from the first would skip the second.
    for (TCPOutput *output : {server, events})
        any = (output && output->SetFaultsActive(blActive)) || any;
    for (TargetFaults &faults : targetFaults) {
        if (faults.stream) {
            faults.stream->SetActive(blActive);
            any = true;
        }
    }
    return any;
}

bool StreamFanout::HasFaults() const
{
    return hasFaults;
}

bool StreamFanout::FaultsActive() const
{
    // faultsActive starts out true, so on its own it would report faults on a till that has none.
    return HasFaults() && faultsActive;
}

TCPOutput *StreamFanout::CleanServer() const
{
    return clean;
}

TCPOutput *StreamFanout::EventsServer() const
{
    return events;
}

// Bypasses Hold, the log and Written. The JSON must contain no line feed of its own, or a client
// would read one event as two lines.
void StreamFanout::SendEvent(const QByteArray &json)
{
    if (events)
        events->Broadcast(json + '\n');
}

MqttOutput *StreamFanout::Mqtt() const
{
    return mqtt;
}

TCPOutput *StreamFanout::Server() const
{
    return server;
}

const QVector<StreamTarget *> &StreamFanout::Targets() const
{
    return targets;
}

void StreamFanout::Send(const QString &strText)
{
    // Held text is neither encoded nor logged yet; Hold(false) sends it through here again as one
    // text, which makes it one log record too.
    if (held) {
        heldText += strText;
        return;
    }
    const QByteArray data = Encode(strText, lineEnd);
    // Counting walks every client: only the log needs the figure.
    const int clients = log ? (server ? server->ClientCount() : 0) + (clean ? clean->ClientCount() : 0) : 0;
    // The count was taken before these broadcasts, so a client that this very write drops is still
    // in it.
    if (server)
        server->Broadcast(data);
    if (clean)
        clean->Broadcast(data);
    int reached = 0;
    for (int i = 0; i < targets.size(); ++i) {
        if (targetFrames.empty() || !targetFrames[size_t(i)]) {
            reached += WriteTo(i, data) ? 1 : 0;
            continue;
        }
        // A framed target has the write once all of it has left in messages.
        StreamFrames &frames = *targetFrames[size_t(i)];
        // With Frame::Line, "a\nb" gives the message "a\n" and leaves "b" waiting, so the target
        // does not count as reached. A following "c\n" gives "bc\n", and then it does.
        const QList<QByteArray> messages = frames.Add(data);
        bool all = !messages.isEmpty();
        // WriteTo stands first, so that one failed message does not keep the later ones from being
        // tried.
        for (const QByteArray &message : messages)
            all = WriteTo(i, message) && all;
        reached += all && !frames.IsWaiting() ? 1 : 0;
    }
    if (log)
        log->Write(data, clients, reached);
    emit Written(data);
}

bool StreamFanout::WriteTo(int Target, const QByteArray &data)
{
    StreamTarget *target = targets[Target];
    if (targetFaults.empty() || !targetFaults[size_t(Target)].queue)
        return target->Write(data);
    // Planned whether the target is up or not, so that where the faults
    // fall does not hang on when it reconnects.
    TargetFaults &faults = targetFaults[size_t(Target)];
    const FaultPlan plan = faults.stream->Plan(data);
    if (log) {
        for (const FaultRecord &record : plan.records)
            log->Fault(record);
    }
    // std::exchange sets the flag and returns its old value, so only the first refused plan in a
    // row writes the line.
    if (faults.queue->Add(plan)) {
        faults.blLeavingOut = false;
    } else if (!std::exchange(faults.blLeavingOut, true)) {
        WriteDiagnostic(target->Name()
                        + QStringLiteral(": the faults hold %1 bytes for it; writes are left out until they leave")
                              .arg(faults.queue->Bytes()));
    }
    // The queue may deliver the bytes later, so all that can be told now is whether the target is
    // up.
    return target->IsUp();
}

// The Bursts hold back only the servers' broadcasts, and release them when they are destroyed at
// the end of this call. Targets and the log are written inside the loop.
void StreamFanout::SendTogether(const QStringList &texts)
{
    std::optional<TCPOutput::Burst> burst;
    std::optional<TCPOutput::Burst> cleanBurst;
    // During a hold Send only joins the texts, so there is nothing for a Burst to group.
    if (server && !held)
        burst.emplace(*server);
    if (clean && !held)
        cleanBurst.emplace(*clean);
    for (const QString &text : texts)
        Send(text);
}

// Holds do not nest: one Hold(false) ends any number of Hold(true). held must be cleared before
// Send, which would otherwise put the text back into heldText.
void StreamFanout::Hold(bool blHold)
{
    held = blHold;
    if (!held && !heldText.isEmpty())
        Send(std::exchange(heldText, QString()));
}

void StreamFanout::Finish(int msecs)
{
    Finish({this}, msecs);
}

void StreamFanout::Finish(const QVector<StreamFanout *> &fanouts, int msecs)
{
    const QDeadlineTimer deadline(msecs);
    QVector<TCPOutput *> servers;
    for (StreamFanout *fanout : fanouts) {
        // Comes first, because the released text may complete a frame or add to the fault queues
        // emptied below.
        fanout->Hold(false);
        for (StreamTarget *target : qAsConst(fanout->targets))
            target->StopRetrying();
        // A line or sale left unfinished goes as it is.
        for (size_t i = 0; i < fanout->targetFrames.size(); ++i) {
            if (!fanout->targetFrames[i])
                continue;
            // The rest still passes through the target's faults, which is why the queues are
            // flushed only after this loop.
            const QByteArray rest = fanout->targetFrames[i]->Rest();
            if (!rest.isEmpty())
                fanout->WriteTo(int(i), rest);
        }
        // What the faults still hold for the targets goes now.
        for (TargetFaults &faults : fanout->targetFaults) {
            if (faults.queue)
                faults.queue->Flush();
        }
        // Ports that are off add null pointers, which TCPOutput::Finish skips.
        servers << fanout->server << fanout->clean << fanout->events;
    }
    // One bound for all: every port's clients are served together, and each
    // target waits only for what their wait left of the same time.
    TCPOutput::Finish(servers, deadline);
    for (StreamFanout *fanout : fanouts) {
        for (StreamTarget *target : qAsConst(fanout->targets))
            target->Finish(deadline);
    }
    // The records of how each client ended were written just now.
    const QDeadlineTimer lastRecords(std::max<qint64>(deadline.remainingTime(), StreamLog::LastRecordsMs));
    // Logs end last, as the steps above still cause records. Even with the deadline used up they
    // get LastRecordsMs.
    for (StreamFanout *fanout : fanouts) {
        if (fanout->log)
            fanout->log->Finish(lastRecords);
    }
}

QByteArray StreamFanout::Encode(const QString &strText, LineEnd lineEnd)
{
    QByteArray data = strText.toUtf8();
    // Expects bare line feeds: under CRLF a "\r\n" already in the text would become "\r\r\n".
    if (lineEnd == LineEnd::CRLF)
        data.replace('\n', "\r\n");
    return data;
}
