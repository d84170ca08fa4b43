#pragma once

#include <QString>

// The message area's texts, written out independently of the till's own
// code: fill in the figures with arg(), as the till formats them.
inline const QString Unpaid = QStringLiteral("<span style=\"color: red\">Total: $%1</span><br/>Paid: --");
inline const QString Paid = QStringLiteral("<span style=\"color: red\">Total: $%1</span><br/>"
                                           "Paid: $%2<br/>Balance: $%3");
inline const QString CanceledText = QStringLiteral("<span style=\"color: red\">Canceled</span>");
