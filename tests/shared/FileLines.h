#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The whole of a file; empty when it cannot be read.
QByteArray FileText(const QString &strPath);

// The lines of a file, without their line ends. blWhole says whether the
// file ends in a line end, so that its last line is whole too.
QList<QByteArray> FileLines(const QString &strPath, bool &blWhole);
