#include "drive/ActionAnswer.h"

namespace {

const QByteArray OkWord = QByteArrayLiteral("ok");
// The words before an answer's reason, in the order of Kind from Refused.
const QByteArray ReasonWords[] = {QByteArrayLiteral("refused"), QByteArrayLiteral("error")};
const QByteArray Separator = QByteArrayLiteral(": ");

} // namespace

QString ActionAnswer::Text() const
{
    if (kind == Done)
        return QString::fromLatin1(OkWord);
    return QString::fromLatin1(ReasonWords[kind - Refused] + Separator) + strReason;
}

QString ActionAnswer::Outcome() const
{
    return kind == Done ? QStringLiteral("done") : QString::fromLatin1(ReasonWords[kind - Refused]);
}

std::optional<ActionAnswer> ActionAnswer::Parse(const QByteArray &line)
{
    if (line == OkWord)
        return Ok();
    for (const Kind kind : {Refused, Error}) {
        const QByteArray head = ReasonWords[kind - Refused] + Separator;
        if (line.startsWith(head))
            return ActionAnswer{kind, QString::fromUtf8(line.mid(head.size()))};
    }
    return std::nullopt;
}
