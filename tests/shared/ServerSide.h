#pragma once

#include <QtGlobal>

class QObject;
class QTcpSocket;

// A stream server's sockets are children of the object that accepted them,
// so a test finds the server's end of its connections below that object.

// The server's end of the connection whose client side has the given port.
QTcpSocket *ServerSide(const QObject &server, quint16 clientPort);

// How many connections a server holds: the sockets below it; -1 when there
// is no server.
int ServerSockets(const QObject *server);
