#pragma once

#include <QString>

#include <optional>

// Why the till cannot start, or go on starting: the one line for standard
// error and the status the program exits with. Whatever can fail at start
// returns one (std::optional<Failure> when nothing else comes back), and
// only the caller at the top writes it, once.
struct Failure {
    int Status;
    // The whole line, "tilvara: " included, or a line that names its own
    // source ("FILE:LINE: reason").
    QString strLine;
};

// A failure in the till's own words: "tilvara: " and the text.
inline Failure Fail(int Status, const QString &strText)
{
    return {Status, QStringLiteral("tilvara: ") + strText};
}

// The same failure, said of one part of the whole: "tilvara: PART: text".
inline Failure Of(const QString &strPart, Failure failure)
{
    const int own = failure.strLine.startsWith(QLatin1String("tilvara: ")) ? 9 : 0;
    failure.strLine.insert(own, strPart + QStringLiteral(": "));
    return failure;
}
