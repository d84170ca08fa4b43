#pragma once

#include <QByteArray>

// The id of this run of the till: a random UUID, made once and the same for
// every lane, so that an event's (till, lane, seq) names it once for all time.
QByteArray TillId();
