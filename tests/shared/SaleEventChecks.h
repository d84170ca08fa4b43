#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Checks of the sale events as a program that relies on them reads them:
// (till, lane, seq) names an event, and each lane's events of one run are
// numbered 1, 2, 3... in their order.

// The id that the till said on standard error it puts in its events, or
// empty when it said none.
QByteArray SaidTillId(const QByteArray &stderrText);

// The events with every event whose (till, lane, seq) came before taken out;
// a repeat that differs from the first in any byte is kept, so that it
// shows as a fault of EventsNumbered.
QList<QByteArray> WithoutRepeatedEvents(const QList<QByteArray> &events);

// Why the events are not each (till, lane)'s events numbered from 1 with no
// gap, no repeat and no swap, each a JSON object with the three; empty when
// they are.
QString EventsNumbered(const QList<QByteArray> &events);
