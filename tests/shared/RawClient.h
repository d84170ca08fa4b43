#pragma once

// Bare loopback connections that a test handles by hand: clients that never
// read, that are reset, or that come by the thousand.

#include <QByteArray>
#include <QtGlobal>

#include <vector>

// The local port of a connected descriptor.
quint16 LocalPort(int fd);

// A blocking connect to 127.0.0.1:port; receiveBuffer > 0 shrinks the
// client's receive window. Returns the descriptor, or -1 with errno set.
int RawConnect(quint16 port, int receiveBuffer = 0);

// Closes with a reset (RST) instead of an orderly end of stream.
void Reset(int fd);

// Appends whatever has arrived, without waiting.
void ReadAvailable(int fd, QByteArray &into);

// How many of the connections the other end has closed.
int EndedCount(const std::vector<int> &fds);

// Reads what has arrived on every connection, appending it to into (one
// buffer per descriptor), and tells whether all of them have seen end of
// stream. A client that never read sees the end only after everything
// before it.
bool ReadToEnd(const std::vector<int> &fds, std::vector<QByteArray> &into);
