#pragma once

#include <QByteArray>
#include <QList>

// The stream's texts, written out independently of the till's own code.
inline const QByteArray StartLine = "Tavro Transaction Start\n";
inline const QByteArray CancelLine = "=== CANCEL ===\n";

QByteArray Line(const char *name, qulonglong qty, qulonglong total);
QByteArray Totals(qulonglong total, qulonglong paid, qulonglong balance);
// The six writes of the worked example (EngineTill::WorkedExample).
QList<QByteArray> WorkedExampleWrites();

// Lines "line <from>\n" up to "line <to - 1>\n": a lost, doubled or swapped
// one shows.
QByteArray Numbered(int from, int to);
