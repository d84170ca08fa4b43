#pragma once

#include <QString>

// Folder name of the help page for the system locale: "cht" or "enu".
QString HelpLanguage();

// The same choice for a given locale name such as "zh_TW" (language and
// territory joined by an underscore, as QLocale::name() writes it).
QString HelpLanguage(const QString &strLocaleName);
