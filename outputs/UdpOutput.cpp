#include "outputs/UdpOutput.h"

#include <QHostInfo>
#include <QNetworkDatagram>
#include <QUdpSocket>

UdpOutput::UdpOutput(QObject *parent, const StreamEndpoint &endpoint)
    : StreamTarget(parent, QStringLiteral("--udp ") + EndpointText(endpoint.strHost, endpoint.Port))
    , endpoint(endpoint)
    , socket(new QUdpSocket(this))
{
    // Nothing that arrives on the sending socket means anything.
    connect(socket, &QIODevice::readyRead, this, [this] {
        while (socket->hasPendingDatagrams())
            socket->receiveDatagram(0);
    });
}

UdpOutput::~UdpOutput()
{
    if (lookupId >= 0)
        QHostInfo::abortHostLookup(lookupId);
}

void UdpOutput::Start()
{
    if (address.setAddress(endpoint.strHost))
        SetUp(QStringLiteral("sending"));
    else
        LookUp();
}

bool UdpOutput::Write(const QByteArray &data)
{
    if (address.isNull())
        return false;
    if (socket->writeDatagram(data, address, endpoint.Port) != data.size()) {
        // The next write tries again; the till goes on regardless.
        const QString reason = socket->errorString();
        SetDown(reason, QStringLiteral("cannot send: ") + reason);
        return false;
    }
    SetUp(QStringLiteral("sending"));
    return true;
}

void UdpOutput::Retry()
{
    if (address.isNull())
        LookUp();
}

// Qt looks the name up on a thread of its own; the window never waits.
void UdpOutput::LookUp()
{
    lookupId = QHostInfo::lookupHost(endpoint.strHost, this, [this](const QHostInfo &info) {
        lookupId = -1;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
            const QString reason = info.errorString();
            SetDown(reason, QStringLiteral("cannot look up the host: ") + reason);
            ScheduleRetry();
            return;
        }
        // A datagram to an address that cannot be routed would be lost
        // without a word.
        address = ReachableAddress(info);
        SetUp(QStringLiteral("sending to ") + address.toString());
    });
}
