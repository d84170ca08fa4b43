#pragma once

#include <QString>

// The exact texts of the transaction stream. Numbers are plain decimal digits,
// never grouped; every line ends in a single LF.
namespace StreamText {

QString StartLine();
QString ItemLine(const QString &strName, qulonglong Qty, int Price);
// An item line whose name is prefixed with "(Delete) ".
QString DeleteLine(const QString &strName, qulonglong Qty, int Price);
QString CancelLine();
// The last line of a paid sale, that of its totals block.
QString FinishLine();
// The block that ends a paid sale, with Cash - Total as the balance.
QString Totals(qulonglong Total, qulonglong Cash);

} // namespace StreamText
