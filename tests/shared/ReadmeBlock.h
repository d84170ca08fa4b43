#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

// The block of the README that a `recipe NAME` step names (in the
// readme-test comment on the line just before its fence): its lines as a
// user copies them, each with its line end, without the fences. A test that
// runs a recipe takes it from here, so that the README is what runs. Empty,
// with the reason in strError, when no block or more than one has the name.
QByteArray ReadmeBlock(const QString &strName, QString &strError);

// The same block with each text that the README shows for a port or a file
// replaced by the test's own. Empty, with the reason in strError, when a
// text to replace is not in it either.
QByteArray ReadmeBlock(const QString &strName, const QList<QPair<QByteArray, QByteArray>> &replacements, QString &strError);
