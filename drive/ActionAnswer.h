#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The outcome of one action line: done, refused by the till (nothing of it
// was done), or a line that cannot be read. The control channel answers it
// as one line, "ok", "refused: REASON" or "error: REASON"; the script
// checker, the log and --send all take these words from here.
struct ActionAnswer
{
    enum Kind { Done, Refused, Error };
    Kind kind = Done;
    QString strReason; // empty when done

    static ActionAnswer Ok() { return {}; }
    static ActionAnswer Refusal(const QString &strReason) { return {Refused, strReason}; }
    static ActionAnswer Unreadable(const QString &strReason) { return {Error, strReason}; }

    // The answer's line, without its end.
    QString Text() const;
    // The word the log records: done, refused or error.
    QString Outcome() const;
    // An answer line as the channel sent it, without its end; nothing for a
    // line that is no answer.
    static std::optional<ActionAnswer> Parse(const QByteArray &line);
};
