/*
 * Compiles a template file into lists of pieces and later fills them with a sale's values. Read
 * loads the file within a size limit; Parse splits it into lines, passes them in order to one
 * FormatReader and then checks that no text is left without a template. In the reader's methods a
 * returned string is the reason for a refusal and nullopt means success, and the first refusal
 * ends the parse. Because names, widths and time patterns are checked there, Render has no failure
 * path: it looks up a piece's value, escapes or pads it and appends it.
 */
#include "outputs/StreamFormat.h"

#include "base/JsonText.h"
#include "base/ValueText.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdlib>
#include <optional>

namespace {

// Indexed by StreamFormat::Text, so the order must follow that enum, as must TextFields below.
const char *const TextNames[StreamFormat::TextCount] = {"start", "item", "delete", "cancel", "totals"};

// Field is private to StreamFormat, so the table holds plain numbers. They must equal the enum's
// values, Name = 1 up to Time = 11; 0 is Literal, which has no name in a template.
struct FieldName {
    const char *name;
    int field; // StreamFormat's Field
};

// In the order --help and the refusals list them.
const FieldName FieldNames[] = {{"name", 1},  {"qty", 2},  {"price", 3}, {"amount", 4}, {"total", 5}, {"paid", 6},
                                {"change", 7}, {"row", 8}, {"lane", 9},   {"sale", 10},  {"time", 11}};

// The fields each text has: a bit for each Field.
constexpr unsigned Bit(int field)
{
    return 1u << field;
}
// Lane, sale and time, which every text may show: 512 + 1024 + 2048 = 3584.
constexpr unsigned Common = Bit(9) | Bit(10) | Bit(11);
constexpr unsigned TextFields[StreamFormat::TextCount] = {
    Common,
    Common | Bit(1) | Bit(2) | Bit(3) | Bit(4) | Bit(8),
    Common | Bit(1) | Bit(2) | Bit(3) | Bit(4) | Bit(8),
    Common | Bit(5),
    Common | Bit(5) | Bit(6) | Bit(7),
};

// Walks FieldNames, so the list keeps the table's order whatever the bits; ~0u lists all fields.
QString FieldList(unsigned fields)
{
    QStringList names;
    for (const FieldName &field : FieldNames) {
        if (fields & Bit(field.field))
            names << QLatin1String(field.name);
    }
    return names.join(QStringLiteral(", "));
}

const QString DefaultTimePattern = QStringLiteral("%Y-%m-%dT%H:%M:%S");
// The letters allowed after '%'. Each except '%' itself needs its case in TimeText, whose default
// prints the letter unchanged.
const QString TimeLetters = QStringLiteral("YmdHMSLyjFTsz%");

} // namespace

// Reads one template file; each refusal is the reason for the line at hand.
class FormatReader
{
public:
    using Piece = StreamFormat::Piece;

    // Handles one line of the file. given holds, for each text, the number of the line with its
    // '=', or 0 while there is none; line numbers start at 1, so 0 is free for that.
    std::optional<QString> Line(const QString &strLine, StreamFormat &format, std::array<int, StreamFormat::TextCount> &given,
                                int LineNumber)
    {
        // Trimming comes first, so an indented '#' starts a comment too, and blanks at the end of
        // a template are lost unless written as escapes.
        const QString trimmed = strLine.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            return std::nullopt;
        // The template part may be empty: "cancel =" is accepted, counts as given and renders as
        // an empty string.
        static const QRegularExpression assignment(QStringLiteral("^([a-z]+)\\s*(\\+?=)\\s*(.*)$"));
        const QRegularExpressionMatch match = assignment.match(trimmed);
        if (!match.hasMatch())
            return QStringLiteral("'%1' is not TEXT = TEMPLATE").arg(trimmed);
        const QString name = match.captured(1);
        int text = -1;
        for (int k = 0; k < StreamFormat::TextCount; ++k) {
            if (name == QLatin1String(TextNames[k]))
                text = k;
        }
        if (text < 0)
            return QStringLiteral("no text '%1' (the texts are start, item, delete, cancel and totals)").arg(name);
        const bool adds = match.captured(2) == QLatin1String("+=");
        if (adds && given[size_t(text)] == 0)
            return QStringLiteral("'%1 +=' adds to a template that is not given yet (give it with '%1 =')").arg(name);
        if (!adds && given[size_t(text)] != 0)
            return QStringLiteral("the %1 template is given already, on line %2 (add to it with '%1 +=')")
                .arg(name, QString::number(given[size_t(text)]));
        // '+=' leaves the number alone, so a later duplicate '=' is still told the line of the
        // first one.
        if (!adds)
            given[size_t(text)] = LineNumber;
        return Template(match.captured(3), text, format);
    }

private:
    // Scans the source once, collecting plain characters in literal and moving them into a piece
    // before each field and at the end. After a refusal the pieces appended so far stay in format,
    // which is harmless because Parse then drops the whole object.
    std::optional<QString> Template(const QString &source, int text, StreamFormat &format)
    {
        QVector<Piece> &pieces = format.templates[size_t(text)];
        QString literal;
        // Does nothing between two adjacent fields. A literal can only be last here at the start
        // of a '+=' line: "item = A" and "item += B" leave one piece, "AB".
        const auto flush = [&] {
            if (literal.isEmpty())
                return;
            // Joined with the literal the template ends with so far.
            if (!pieces.isEmpty() && pieces.last().field == StreamFormat::Literal)
                pieces.last().strText += literal;
            else
                pieces.append(Piece{StreamFormat::Literal, literal});
            literal.clear();
        };
        for (int at = 0; at < source.size(); ++at) {
            const QChar c = source[at];
            if (c == QLatin1Char('\\')) {
                if (at + 1 >= source.size())
                    return QStringLiteral("a '\\' ends the template (write \\\\ for one)");
                // Steps over the escaped character, so that an escaped brace is not taken for the
                // edge of a field.
                const QChar e = source[++at];
                if (e == QLatin1Char('t')) {
                    literal += QLatin1Char('\t');
                } else if (e == QLatin1Char('n')) {
                    literal += QLatin1Char('\n');
                } else if (e == QLatin1Char('r')) {
                    literal += QLatin1Char('\r');
                } else if (e == QLatin1Char('\\') || e == QLatin1Char('{') || e == QLatin1Char('}')) {
                    literal += e;
                } else if (e == QLatin1Char('x')) {
                    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{2}$"));
                    // At the end of the source this may be shorter than two characters, which the
                    // pattern then refuses.
                    const QString digits = source.mid(at + 1, 2);
                    if (!hex.match(digits).hasMatch())
                        return QStringLiteral("'\\x%1' is not \\x and two hexadecimal digits").arg(digits);
                    const int byte = digits.toInt(nullptr, 16);
                    // The stream is UTF-8: from 80 up a byte alone is no text.
                    if (byte > 0x7F)
                        return QStringLiteral("'\\x%1' is past \\x7F; the stream is UTF-8 text, so write the character "
                                              "itself")
                            .arg(digits);
                    literal += QChar(byte);
                    // at stands on the 'x'; this skips the two digits and the loop's own step
                    // moves past them. \x41 becomes 65, the letter A.
                    at += 2;
                } else {
                    return QStringLiteral("'\\%1' is no escape (they are \\t, \\n, \\r, \\xHH, \\\\, \\{ and \\})").arg(e);
                }
                continue;
            }
            // A field's own '}' does not get here, since at jumps to it below and the loop steps
            // past it.
            if (c == QLatin1Char('}'))
                return QStringLiteral("a '}' with no '{' before it (write \\} for one)");
            if (c != QLatin1Char('{')) {
                literal += c;
                continue;
            }
            // The first '}' ends the field and escapes are not read inside one, so neither a fill
            // nor a time pattern can contain a '}'.
            const int close = source.indexOf(QLatin1Char('}'), at + 1);
            if (close < 0)
                return QStringLiteral("a '{' with no '}' after it (write \\{ for one)");
            Piece piece;
            if (const std::optional<QString> reason = Field(source.mid(at + 1, close - at - 1), text, piece))
                return reason;
            // Before the append, so that the text in front of the field stays in front of it.
            flush();
            if (piece.field == StreamFormat::Time)
                format.time[size_t(text)] = true;
            pieces.append(piece);
            at = close;
        }
        flush();
        return std::nullopt;
    }

    // Checks what stands between the braces and fills piece from it, in three parts: name, form
    // after ':' and pattern after the first blank. "{time:>10 %H:%M}" gives time, ">10" and
    // "%H:%M"; in "{time %H:%M}" the form is absent, because a blank and not a ':' follows the
    // name.
    std::optional<QString> Field(const QString &inside, int text, Piece &piece)
    {
        static const QRegularExpression field(QStringLiteral("^([a-z]+)(?::([^ ]*))?(?: (.*))?$"));
        const QRegularExpressionMatch match = field.match(inside);
        const QString name = match.captured(1);
        int found = -1;
        for (const FieldName &known : FieldNames) {
            if (name == QLatin1String(known.name))
                found = known.field;
        }
        if (!match.hasMatch() || found < 0)
            return QStringLiteral("no field '{%1}' (the fields are %2)").arg(inside, FieldList(~0u));
        // For example qty in totals: the mask is 3584 + 32 + 64 + 128 = 3808 and Bit(2) is 4,
        // which it lacks, so the field is refused.
        if (!(TextFields[text] & Bit(found)))
            return QStringLiteral("the %1 template has no field '%2' (it has %3)")
                .arg(QLatin1String(TextNames[text]), name, FieldList(TextFields[text]));
        piece.field = StreamFormat::Field(found);
        const QString form = match.captured(2);
        if (form == QLatin1String("json")) {
            // json excludes an alignment, so Width stays 0 and Render does not pad the value.
            piece.blJson = true;
        } else if (match.capturedStart(2) >= 0) {
            // capturedStart is -1 for a missing form but not for an empty one, so "{qty}" passes
            // and "{qty:}" is refused here. In ">8" the '>' is the alignment, in ">>8" the first
            // one is the fill, and "*^10" centres in 10 with '*'.
            static const QRegularExpression alignment(QStringLiteral("^(.?)([<>^])([0-9]{1,3})$"));
            const QRegularExpressionMatch aligned = alignment.match(form);
            if (!aligned.hasMatch() || aligned.captured(3).toInt() < 1)
                return QStringLiteral("'%1' in '{%2}' is neither json nor [FILL]ALIGN WIDTH, as in '>8' (ALIGN is <, > "
                                      "or ^; WIDTH from 1 to 999)")
                    .arg(form, inside);
            if (!aligned.captured(1).isEmpty())
                piece.fill = aligned.captured(1).front();
            piece.align = char(aligned.captured(2).front().unicode());
            piece.Width = aligned.captured(3).toInt();
        }
        // Tells "{time}", which gets the default pattern, from "{time }", which is refused.
        const bool hasPattern = match.capturedStart(3) >= 0;
        if (piece.field != StreamFormat::Time) {
            if (hasPattern)
                return QStringLiteral("only {time} takes a pattern after a blank, not '{%1}'").arg(inside);
            return std::nullopt;
        }
        if (hasPattern && match.captured(3).isEmpty())
            return QStringLiteral("'{%1}' has an empty pattern after its blank").arg(inside);
        // strText holds the pattern for a time piece, as it holds the text for a literal.
        piece.strText = hasPattern ? match.captured(3) : DefaultTimePattern;
        for (int at = 0; at < piece.strText.size(); ++at) {
            if (piece.strText[at] != QLatin1Char('%'))
                continue;
            if (at + 1 >= piece.strText.size() || !TimeLetters.contains(piece.strText[at + 1]))
                return QStringLiteral("'%1' in '{%2}' is not a time field (they are %Y %m %d %H %M %S %L %y %j %F %T "
                                      "%s %z and %%)")
                    .arg(piece.strText.mid(at, 2), inside);
            // Skips the letter just checked; otherwise the second '%' of "%%" would be taken for
            // the start of another time field.
            ++at;
        }
        return std::nullopt;
    }
};

std::shared_ptr<const StreamFormat> StreamFormat::Read(const QString &strPath, QString &strError)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) {
        strError = QStringLiteral("tilvara: --format: cannot read '%1': %2").arg(strPath, file.errorString());
        return nullptr;
    }
    // One byte more than allowed is enough to detect a file that is too large without reading the
    // rest of it.
    const QByteArray bytes = file.read(MaxFileBytes + 1);
    if (bytes.size() > MaxFileBytes) {
        strError = QStringLiteral("tilvara: --format: '%1' is larger than %2 bytes").arg(strPath, QString::number(MaxFileBytes));
        return nullptr;
    }
    return Parse(strPath, bytes, strError);
}

std::shared_ptr<const StreamFormat> StreamFormat::Parse(const QString &strPath, const QByteArray &text, QString &strError)
{
    // Returns nullptr so that a caller can set strError and leave in one statement.
    const auto refuse = [&](int Line, const QString &strReason) {
        strError = QStringLiteral("%1:%2: %3").arg(strPath, QString::number(Line), strReason);
        return nullptr;
    };
    QStringList lines;
    int badLine = 0;
    if (!TextLines(text, lines, badLine))
        return refuse(badLine, QStringLiteral("the line is not UTF-8 text"));
    auto format = std::make_shared<StreamFormat>();
    std::array<int, TextCount> given{};
    FormatReader reader;
    for (int i = 0; i < lines.size(); ++i) {
        if (const std::optional<QString> reason = reader.Line(lines[i], *format, given, i + 1))
            return refuse(i + 1, *reason);
    }
    for (int k = 0; k < TextCount; ++k) {
        if (given[size_t(k)] == 0)
            return refuse(std::max(1, int(lines.size())),
                          QStringLiteral("no %1 template (the file must give start, item, delete, cancel and totals)")
                              .arg(QLatin1String(TextNames[k])));
    }
    return format;
}

bool StreamFormat::ShowsTime(Text text) const
{
    return time[size_t(text)];
}

namespace {

// Expands a pattern that Field has checked. A '%' at the very end would be copied as it stands.
QString TimeText(const QString &pattern, const QDateTime &now)
{
    QString out;
    for (int at = 0; at < pattern.size(); ++at) {
        const QChar c = pattern[at];
        if (c != QLatin1Char('%') || at + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        // Pads to two decimal digits: 7 becomes "07".
        const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')); };
        const QDate date = now.date();
        const QTime time = now.time();
        switch (pattern[++at].unicode()) {
        case 'Y': out += QString::number(date.year()); break;
        case 'y': out += two(date.year() % 100); break;
        case 'm': out += two(date.month()); break;
        case 'd': out += two(date.day()); break;
        case 'H': out += two(time.hour()); break;
        case 'M': out += two(time.minute()); break;
        case 'S': out += two(time.second()); break;
        case 'L': out += QStringLiteral("%1").arg(time.msec(), 3, 10, QLatin1Char('0')); break;
        case 'j': out += QStringLiteral("%1").arg(date.dayOfYear(), 3, 10, QLatin1Char('0')); break;
        // %F and %T expand through a second call with a fixed pattern, which contains neither of
        // them, so the recursion ends there.
        case 'F': out += TimeText(QStringLiteral("%Y-%m-%d"), now); break;
        case 'T': out += TimeText(QStringLiteral("%H:%M:%S"), now); break;
        case 's': out += QString::number(now.toSecsSinceEpoch()); break;
        case 'z': {
            // In minutes. The sign is taken from the whole offset, because the hours alone lose
            // it: -30 gives 0 hours and must print as "-0030"; -210 prints as "-0330".
            const int offset = now.offsetFromUtc() / 60;
            out += (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) + two(std::abs(offset) / 60) + two(std::abs(offset) % 60);
            break;
        }
        default: out += pattern[at]; break; // %%
        }
    }
    return out;
}

} // namespace

// Joins the text's pieces in order. now matters only to time pieces, so the default value will do
// where ShowsTime is false.
QString StreamFormat::Render(Text text, const Values &values, const QDateTime &now) const
{
    QString out;
    for (const Piece &piece : templates[size_t(text)]) {
        if (piece.field == Literal) {
            out += piece.strText;
            continue;
        }
        QString value;
        switch (piece.field) {
        case Name: value = values.strName; break;
        case Qty: value = QString::number(values.Qty); break;
        case Price: value = QString::number(values.Price); break;
        case Amount: value = QString::number(values.Amount); break;
        case Total: value = QString::number(values.Total); break;
        case Paid: value = QString::number(values.Paid); break;
        case Change: value = QString::number(values.Change); break;
        case Row: value = QString::number(values.Row); break;
        case Lane: value = QString::number(values.Lane); break;
        case Sale: value = QString::number(values.Sale); break;
        case Time: value = TimeText(piece.strText, now); break;
        // Handled above; listed to keep the switch complete over the enum.
        case Literal: break;
        }
        if (piece.blJson) {
            const QByteArray quoted = JsonString(value.toUtf8());
            // Cuts off the quotes around the JSON string, as the template supplies its own.
            value = QString::fromUtf8(quoted.constData() + 1, quoted.size() - 2);
        }
        // Zero or less when the value fills or exceeds the width, and with Width 0, which means no
        // alignment was given; the value then goes out uncut.
        const int pad = piece.Width - int(value.size());
        if (pad <= 0) {
            out += value;
        } else if (piece.align == '<') {
            out += value + QString(pad, piece.fill);
        } else if (piece.align == '>') {
            out += QString(pad, piece.fill) + value;
        } else {
            // An odd remainder goes to the right: a value of 3 in width 8 has pad 5, 2 before it
            // and 3 after.
            out += QString(pad / 2, piece.fill) + value + QString(pad - pad / 2, piece.fill);
        }
    }
    return out;
}
