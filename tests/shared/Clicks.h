#pragma once

#include <QString>

class QAbstractButton;
class QTableView;
class QWidget;

// The one button below root that reads label; null when none or several do,
// so that a test never clicks a button it did not mean.
QAbstractButton *FindButton(const QWidget &root, const QString &label);

// Clicks the buttons that read each character of keys, one after another, as
// the operator types on the keypad. Stops and returns false at the first key
// that is missing or hidden.
bool ClickKeys(const QWidget &root, const QString &keys);

// Clicks the cell of the given row and column; false if the row is not shown.
bool ClickRow(QTableView &view, int row, int column = 0);
