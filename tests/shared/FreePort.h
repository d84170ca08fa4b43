#pragma once

#include <QtGlobal>

// A TCP port that nothing listens on at loopback just now. Another program
// may take it before the caller does; callers that start a server of their
// own on it try again with another.
quint16 FreePort();
