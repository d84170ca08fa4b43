#pragma once

#include "pos/Catalogue.h"

#include <QString>
#include <QVector>

// The largest menu file the till reads: a full menu is well under 2 KiB.
constexpr qint64 MaxMenuFileBytes = 1024 * 1024;

// Reads a menu file in either form: the JSON of --menu-json (a file whose
// first character other than a blank is '{'), or the plain form of
// MenuFileText(), where a line that starts with a blank is an item of the
// category above it and '#' starts a comment line. Every name and price is
// checked, and the menu must fit the window (MaxCategories, MaxCategoryItems).
// On failure strError is one line, "FILE:LINE: reason", or says why the file
// cannot be read.
bool ReadMenuFile(const QString &strPath, QVector<Category> &menu, QString &strError);
