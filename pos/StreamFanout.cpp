#include "pos/StreamFanout.h"

#include "pos/MqttOutput.h"
#include "pos/OutboundTcp.h"
#include "pos/SerialOutput.h"
#include "pos/StreamLog.h"
#include "pos/TCPOutput.h"
#include "pos/UdpOutput.h"

#include <QDeadlineTimer>

#include <optional>
#include <utility>

StreamFanout::StreamFanout(QObject *parent, const StreamSettings &settings, StreamLog *openLog)
    : QObject(parent)
    , log(openLog)
    , lineEnd(settings.lineEnd)
{
    if (!log && !settings.strLogFile.isEmpty())
        log = new StreamLog(this, settings.strLogFile);

    if (settings.blListen) {
        server = new TCPOutput(this, settings.listenAddress, settings.Port);
        if (log) {
            connect(server, &TCPOutput::ClientConnected, log,
                    [this](const QString &strAddress) { log->Connected("client", strAddress); });
            connect(server, &TCPOutput::ClientDisconnected, log,
                    [this](const QString &strAddress, const QString &strReason) {
                        log->Disconnected("client", strAddress, strReason);
                    });
        }
        server->Listen();
    }

    for (const StreamEndpoint &endpoint : settings.connectTargets)
        targets.append(new OutboundTcp(this, endpoint));
    for (const StreamEndpoint &endpoint : settings.udpTargets)
        targets.append(new UdpOutput(this, endpoint));
    for (const SerialLine &line : settings.serialLines)
        targets.append(new SerialOutput(this, line));
    if (settings.mqtt.IsSet()) {
        mqtt = new MqttOutput(this, settings.mqtt, MqttTopicPrefix(settings));
        if (log)
            connect(mqtt, &MqttOutput::Held, log, &StreamLog::Held);
        targets.append(mqtt);
    }
    for (StreamTarget *target : qAsConst(targets)) {
        if (log) {
            connect(target, &StreamTarget::Up, log, [this](const QString &strName) { log->Connected("target", strName); });
            connect(target, &StreamTarget::Down, log, [this](const QString &strName, const QString &strReason) {
                log->Disconnected("target", strName, strReason);
            });
        }
        target->Start();
    }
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
    if (held) {
        heldText += strText;
        return;
    }
    const QByteArray data = Encode(strText, lineEnd);
    // Counting walks every client: only the log needs the figure.
    const int clients = log && server ? server->ClientCount() : 0;
    if (server)
        server->Broadcast(data);
    int reached = 0;
    for (StreamTarget *target : qAsConst(targets))
        reached += target->Write(data) ? 1 : 0;
    if (log)
        log->Write(data, clients, reached);
}

void StreamFanout::SendTogether(const QStringList &texts)
{
    std::optional<TCPOutput::Burst> burst;
    if (server && !held)
        burst.emplace(*server);
    for (const QString &text : texts)
        Send(text);
}

void StreamFanout::Hold(bool blHold)
{
    held = blHold;
    if (!held && !heldText.isEmpty())
        Send(std::exchange(heldText, QString()));
}

void StreamFanout::Finish(int msecs)
{
    Hold(false);
    const QDeadlineTimer deadline(msecs);
    for (StreamTarget *target : qAsConst(targets))
        target->StopRetrying();
    // One bound for all: each target waits only for what the server's wait
    // left of the same time.
    if (server)
        server->Finish(msecs);
    for (StreamTarget *target : qAsConst(targets))
        target->Finish(deadline);
    if (log)
        log->Finish(deadline);
}

QByteArray StreamFanout::Encode(const QString &strText, LineEnd lineEnd)
{
    QByteArray data = strText.toUtf8();
    if (lineEnd == LineEnd::CRLF)
        data.replace('\n', "\r\n");
    return data;
}
