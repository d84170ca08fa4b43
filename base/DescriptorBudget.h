#pragma once

#include <QtGlobal>

// How the process's open descriptors are shared out: the till raises its soft
// limit as far as it may, keeps a reserve for everything that is not a client
// (the display connection, fonts, images, the help window) and gives clients
// the rest. Start-up, the server, the tests and the benchmarks all ask here.
namespace DescriptorBudget {

// Raises the soft limit on open descriptors to the hard limit (never the
// hard limit itself, which needs privileges).
void RaiseLimit();

// The soft limit now in force (INT_MAX where there is none).
qint64 Limit();

// Descriptors kept for everything but clients, with the given limit.
qint64 Reserve(qint64 limit);

// How many clients the server keeps at most with the current limit.
int ClientLimit();

// Whether a client may take this descriptor. Descriptors are handed out
// lowest first, so every one below it is in use: a high one means that
// others (not clients) have taken many, and the reserve must not be eaten
// into.
bool MayTake(qintptr descriptor);

} // namespace DescriptorBudget
