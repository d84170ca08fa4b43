#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// Readers of the values that options and scripts are written with. Each
// takes the whole text or nothing: on false the value is as it was.

// The longest time that may be written.
constexpr int MaxTimeMs = 3600 * 1000;

// A whole number of up to 20 digits that fits in 64 bits.
bool ReadWhole(const QString &text, qulonglong &value);
// A plain decimal: up to 9 digits, then up to 6 after a point.
bool ReadDecimal(const QString &text, double &value);
// A plain decimal from 0 to 1 with any number of digits after the point,
// such as 0.05 or 0.0000001.
bool ReadFraction(const QString &text, double &value);
// A time such as 500ms, 2s or 1.5s, up to MaxTimeMs.
bool ReadTime(const QString &text, int &ms);
// What a bad time is told with.
QString TimeReason(const QString &text);
// A seed: an empty text, or the reason it is not one.
QString ReadSeed(const QString &text, quint64 &Seed);
// The lines of a file's bytes, each without its LF or CR LF; a last line
// with no LF counts, an empty one after the last LF does not. False when a
// line is not UTF-8 text (or holds a NUL byte), with BadLine its number.
bool TextLines(const QByteArray &bytes, QStringList &lines, int &BadLine);
