#pragma once

#include <QByteArray>

class QTcpSocket;

// Hands the bytes to a connection at once. QTcpSocket alone would only queue
// them and send them on a write notification of their own, one turn of the
// event loop per connection, and switching that notification on and off for
// every write costs more than the send itself with many connections.
void WriteNow(QTcpSocket *socket, const QByteArray &data);
