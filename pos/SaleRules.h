#pragma once

#include <QString>

#include <optional>

// The rules of a sale that more than the engine must know: the keypad, the
// widget that shows it and the script checker that foresees it all ask here.

// The largest number the keypad accepts. 10^15 itself is allowed; below it,
// count * 100 + 9 stays far from wrapping an unsigned 64-bit value.
constexpr qulonglong KeypadLimit = 1000000000000000ULL;

// The names of the keypad's two keys that are not a digit: on the buttons,
// in a till script and in a recording.
constexpr char DoubleZeroKey[] = "00";
constexpr char BackspaceKey[] = "<-";

// The keypad's number after one key, "0" to "9", "00" or "<-"; nothing when
// the keypad refuses the key (past the limit, or no such key).
std::optional<qulonglong> KeypadPress(qulonglong Count, const QString &strKey);

// The quantity an item rings up with: nothing typed rings up one.
qulonglong QuantityOf(qulonglong Count);

// The ticket's total with a line of Qty x Price added; nothing when the line
// total or the new ticket total would not fit in 64 unsigned bits (a negative
// price never fits).
std::optional<qulonglong> TotalWithLine(qulonglong Total, qulonglong Qty, int Price);

// What Cash tenders on a ticket: nothing typed pays exactly the total.
qulonglong Tendered(qulonglong Cash, qulonglong Total);
// Whether Cash pays an open sale: short cash stays on the keypad for a
// correction.
bool PaysFor(qulonglong Cash, qulonglong Total);

// Why the till refuses these, in the words a driver is answered with.
// Cash on a sale: empty when it pays; else no sale open, or the amount short
// of the total, both named.
QString CashRefusal(bool blOpen, qulonglong Cash, qulonglong Total);
// Cancel: empty with a sale open.
QString CancelRefusal(bool blOpen);
// Typed past the keypad's limit.
QString KeypadRefusal(const QString &strTyped);
// A line whose totals would not fit.
QString TotalRefusal();
