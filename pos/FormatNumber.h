#pragma once

#include <QString>

// Decimal digits with a comma between groups of three (1,234,567), whatever
// the system locale says: the ticket and the message area always look alike.
QString FormatNumber(qulonglong n);
