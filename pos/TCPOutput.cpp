#include "pos/TCPOutput.h"

#include "base/Diagnostic.h"
#include "pos/TCPOutputEngine.h"

#include <utility>

TCPOutput::TCPOutput(QObject *parent, const QHostAddress &address, quint16 port)
    : QObject(parent)
    , engine(std::make_unique<Engine>(*this, address, port))
    , address(address)
    , port(port)
{
}

TCPOutput::TCPOutput(QObject *parent, quint16 port)
    : TCPOutput(parent, QHostAddress::Any, port)
{
}

TCPOutput::~TCPOutput() = default;

bool TCPOutput::Listen()
{
    error.clear();
    listenError = QAbstractSocket::UnknownSocketError;
    if (engine->Listen(error, listenError))
        return true;
    // Without this line a taken port would leave every client wondering why
    // nothing arrives.
    const QString where = address == QHostAddress(QHostAddress::Any)
        ? QString::number(port)
        : QStringLiteral("%1 of %2").arg(QString::number(port), address.toString());
    WriteDiagnostic(QStringLiteral("cannot listen on TCP port %1: %2").arg(where, error));
    return false;
}

bool TCPOutput::IsListening() const
{
    return engine->IsListening();
}

QAbstractSocket::SocketError TCPOutput::ListenError() const
{
    return listenError;
}

QString TCPOutput::ListenErrorString() const
{
    return error;
}

quint16 TCPOutput::ServerPort() const
{
    return engine->Port();
}

int TCPOutput::ClientCount() const
{
    return engine->ClientCount();
}

void TCPOutput::Send(const QString &strText)
{
    Broadcast(strText.toUtf8());
}

void TCPOutput::Broadcast(const QByteArray &data)
{
    if (bursts > 0)
        held.append(data);
    else
        engine->Broadcast({data});
}

TCPOutput::Burst::Burst(TCPOutput &output)
    : output(output)
{
    ++output.bursts;
}

TCPOutput::Burst::~Burst()
{
    if (--output.bursts > 0 || output.held.isEmpty())
        return;
    const QVector<QByteArray> texts = std::exchange(output.held, {});
    output.engine->Broadcast(texts);
}

void TCPOutput::Finish(int msecs)
{
    engine->Finish(msecs);
}

void TCPOutput::SetFaults(const FaultSettings &settings, std::function<void(const FaultRecord &)> recorded)
{
    engine->SetFaults(settings, std::move(recorded));
}

bool TCPOutput::SetFaultsActive(bool blActive)
{
    return engine->SetFaultsActive(blActive);
}

void TCPOutput::SetQueueLimits(const QueueLimits &limits)
{
    engine->SetQueueLimits(limits);
}

qint64 TCPOutput::QueuedBytes(quint16 peerPort) const
{
    return engine->QueuedBytes(peerPort);
}

QVector<qintptr> TCPOutput::ClientDescriptors() const
{
    return engine->Descriptors();
}
