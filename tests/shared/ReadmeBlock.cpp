/*
 * Scans the README line by line for a readme-test comment directly followed by a fence, and
 * gathers the lines up to the next fence. The second overload takes that block and swaps in the
 * test's own texts. Both return an empty array and fill strError on failure.
 */
#include "tests/shared/ReadmeBlock.h"

#include <QFile>
#include <QList>
#include <QRegularExpression>

QByteArray ReadmeBlock(const QString &strName, QString &strError)
{
    QFile file(QStringLiteral(TILVARA_README));
    if (!file.open(QIODevice::ReadOnly)) {
        strError = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        return {};
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    static const QRegularExpression comment(QStringLiteral("<!-- readme-test: (.*) -->"));
    static const QRegularExpression fence(QStringLiteral("^( *)```"));
    QList<QByteArray> found;
    for (int i = 0; i + 1 < lines.size(); ++i) {
        const QRegularExpressionMatch steps = comment.match(QString::fromUtf8(lines[i]));
        if (!steps.hasMatch())
            continue;
        // One comment can hold several steps split by semicolons; simplified() evens out the
        // spaces, so " recipe  NAME " still matches.
        bool named = false;
        for (const QString &step : steps.captured(1).split(QLatin1Char(';')))
            named = named || step.simplified() == QStringLiteral("recipe ") + strName;
        const QRegularExpressionMatch open = fence.match(QString::fromUtf8(lines[i + 1]));
        if (!named || !open.hasMatch())
            continue;
        // A block inside a list item is indented with it; the user copies it without.
        const QByteArray indent = open.captured(1).toUtf8();
        QByteArray block;
        // With the comment at index i, the fence is at i + 1 and the text starts at i + 2.
        int j = i + 2;
        for (; j < lines.size() && !fence.match(QString::fromUtf8(lines[j])).hasMatch(); ++j)
            block += (lines[j].startsWith(indent) ? lines[j].mid(indent.size()) : lines[j]) + '\n';
        if (j == lines.size()) {
            strError = QStringLiteral("%1:%2: the block '%3' is not closed").arg(file.fileName()).arg(i + 2).arg(strName);
            return {};
        }
        found << block;
    }
    if (found.size() != 1) {
        strError = QStringLiteral("%1: %2 blocks named by 'recipe %3', not one").arg(file.fileName()).arg(found.size()).arg(strName);
        return {};
    }
    return found.first();
}

QByteArray ReadmeBlock(const QString &strName, const QList<QPair<QByteArray, QByteArray>> &replacements, QString &strError)
{
    QByteArray block = ReadmeBlock(strName, strError);
    for (const auto &replacement : replacements) {
        // Stops on a failed lookup, so that its reason in strError is not overwritten.
        if (block.isEmpty())
            break;
        if (!block.contains(replacement.first)) {
            strError = QStringLiteral("the README's block '%1' has no '%2' for the test to replace:\n%3")
                           .arg(strName, QString::fromUtf8(replacement.first), QString::fromUtf8(block));
            return {};
        }
        // Replaces every occurrence, and later pairs search the already changed text.
        block.replace(replacement.first, replacement.second);
    }
    return block;
}
