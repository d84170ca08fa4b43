#pragma once

#include <QtGlobal>

// A TCP port that nothing listens on at loopback just now. Another program
// may take it before the caller does; callers that start a server of their
// own on it try again with another.
quint16 FreePort();

// Count ports in a row, none of them listened on just now, outside the
// kernel's ephemeral range (below it, from 10000 up, where it leaves room):
// there every other test's connections and servers on port 0 take their
// ports (and FreePort's), and one could take one of the row between this
// look and the server's start. 0 when no row is free.
quint16 FreePorts(int count);
