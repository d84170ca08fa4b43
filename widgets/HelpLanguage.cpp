/*
 * Maps a locale name to a help folder by exact match, then by prefix, and otherwise falls back to
 * "enu".
 */
#include "widgets/HelpLanguage.h"

#include <QLocale>
#include <QMap>

QString HelpLanguage()
{
    return HelpLanguage(QLocale::system().name());
}

QString HelpLanguage(const QString &strLocaleName)
{
    const QMap<QString, QString> folders{
        {QStringLiteral("en"), QStringLiteral("enu")},
        {QStringLiteral("zh_TW"), QStringLiteral("cht")},
    };
    const auto exact = folders.constFind(strLocaleName);
    if (exact != folders.constEnd())
        return exact.value();
    // QMap iterates in ascending key order, so "en" is tried before "zh_TW".
    for (auto it = folders.constBegin(); it != folders.constEnd(); ++it) {
        // "en_GB" has no exact entry but starts with "en", giving "enu"; "zh_CN" matches neither
        // key.
        if (strLocaleName.startsWith(it.key()))
            return it.value();
    }
    return QStringLiteral("enu");
}
