#pragma once

#include <QString>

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

// A port for a server that goes away and comes back on it, as a restarted
// receiver does: one of FreePorts', where no other test's connection, nor
// the till's own tries to reach the server, can take it while it is away.
quint16 ReclaimablePort();

// For a test that needs the till's fixed port: empty once nothing listens on
// it (waiting up to 10 s, as a till that another test just ended may hold it
// a moment), else why not, naming what holds it ("port 8081 is taken by
// tilvara (pid 4242)"), so that a run on a shared network says whom to stop.
QString FixedPortTaken(quint16 port);
