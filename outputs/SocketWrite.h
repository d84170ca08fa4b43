#pragma once

#include <QByteArray>

class QTcpSocket;

// Hands the bytes to a receiver's connection (OutboundTcp) at once. QTcpSocket
// alone would only queue them and send them a turn of the event loop later, on
// a write notification that it switches on and off for every write, which
// costs more than the send itself.
void WriteNow(QTcpSocket *socket, const QByteArray &data);
