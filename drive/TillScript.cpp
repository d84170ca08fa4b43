#include "drive/TillScript.h"

#include "base/ExitStatus.h"
#include "base/ValueText.h"
#include "drive/ActionAnswer.h"
#include "pos/Catalogue.h"
#include "pos/SaleRules.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

const QString DoubleZero = QString::fromLatin1(DoubleZeroKey);
const QString Backspace = QString::fromLatin1(BackspaceKey);
const QString RefusalMark = QStringLiteral("refused");

bool IsDigits(const QString &text)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    return digits.match(text).hasMatch();
}

// Presses one keypad key on the sketch as the keypad would take it; false
// when the keypad would refuse it.
bool PressKey(const QString &key, TillSketch &sketch)
{
    const std::optional<qulonglong> value = KeypadPress(sketch.Count, key);
    if (!value)
        return false;
    sketch.Count = *value;
    return true;
}

// Digits as keypad keys, each pair of zeros on the double-zero key.
QString TypeDigits(const QString &digits, TillSketch &sketch, QVector<TillStep> &steps)
{
    for (int i = 0; i < digits.size();) {
        const QString key = digits.midRef(i, 2) == DoubleZero ? DoubleZero : digits.mid(i, 1);
        if (!PressKey(key, sketch))
            return KeypadRefusal(digits);
        steps.append({TillStep::Key, key});
        i += key.size();
    }
    return {};
}

// One line being turned into steps: what follows its word, and what it does
// to the sketch and the steps.
struct Compiling
{
    const QString &rest;
    TillSketch &sketch;
    QVector<TillStep> &steps;
    bool refused = false;

    // A reason of the till's own, not one of a line it cannot read.
    QString Refuse(const QString &strReason)
    {
        refused = !strReason.isEmpty();
        return strReason;
    }
};

QString CompileType(Compiling &line)
{
    if (!IsDigits(line.rest))
        return QStringLiteral("'type' takes digits, as in 'type 25'");
    return line.Refuse(TypeDigits(line.rest, line.sketch, line.steps));
}

QString CompileKey(Compiling &line)
{
    const QString &key = line.rest;
    if (key != Backspace && key != DoubleZero && !(key.size() == 1 && IsDigits(key)))
        return QStringLiteral("no keypad key '%1' (the keys are 0 to 9, %2 and %3)").arg(key, DoubleZero, Backspace);
    if (!PressKey(key, line.sketch))
        return line.Refuse(KeypadRefusal(key));
    line.steps.append({TillStep::Key, key});
    return {};
}

QString CompileClear(Compiling &line)
{
    line.sketch.Count = 0;
    line.steps.append(TillStep{TillStep::Clear, {}, 0});
    return {};
}

QString CompileItem(Compiling &line)
{
    if (line.rest.isEmpty())
        return QStringLiteral("'item' needs an item name, as in 'item Coffee'");
    // Any case will do; the stream carries the menu's own spelling.
    const Commodity *item = FindCommodity(line.rest);
    if (!item)
        return QStringLiteral("no item '%1' on the menu (the closest is '%2'; tilvara --menu lists them all)")
            .arg(line.rest, ClosestCommodity(line.rest));
    TillSketch &sketch = line.sketch;
    const std::optional<qulonglong> total = TotalWithLine(sketch.Total(), QuantityOf(sketch.Count), item->price);
    if (!total)
        return line.Refuse(TotalRefusal());
    sketch.lineTotals.append(*total - sketch.Total());
    sketch.Count = 0;
    sketch.blOpen = true;
    line.steps.append({TillStep::Item, item->name});
    return {};
}

QString CompileDelete(Compiling &line)
{
    if (!IsDigits(line.rest) || line.rest.size() > 9 || line.rest.toInt() < 1)
        return QStringLiteral("'delete' needs a row number from 1, as in 'delete 2'");
    const int row = line.rest.toInt();
    QVector<qulonglong> &rows = line.sketch.lineTotals;
    if (row > rows.size())
        return line.Refuse(QStringLiteral("no ticket row %1 (the ticket has %2)").arg(row).arg(rows.size()));
    rows.remove(row - 1);
    line.steps.append({TillStep::Delete, {}, row - 1});
    return {};
}

QString CompileCancel(Compiling &line)
{
    const QString reason = CancelRefusal(line.sketch.blOpen);
    if (!reason.isEmpty())
        return line.Refuse(reason);
    line.sketch = TillSketch();
    line.steps.append(TillStep{TillStep::Cancel, {}, 0});
    return {};
}

QString CompileCash(Compiling &line)
{
    // The caller keeps the sketch and the steps as they were when the line
    // is refused: a refused action does nothing, not even its typing.
    TillSketch &sketch = line.sketch;
    if (!line.rest.isEmpty()) {
        if (!IsDigits(line.rest))
            return QStringLiteral("'cash' takes nothing or an amount in digits, as in 'cash 1000'");
        if (sketch.Count != 0) {
            sketch.Count = 0;
            line.steps.append(TillStep{TillStep::Clear, {}, 0});
        }
        const QString reason = TypeDigits(line.rest, sketch, line.steps);
        if (!reason.isEmpty())
            return line.Refuse(reason);
    }
    const QString reason = CashRefusal(sketch.blOpen, sketch.Count, sketch.Total());
    if (!reason.isEmpty())
        return line.Refuse(reason);
    line.steps.append(TillStep{TillStep::Cash, {}, 0});
    sketch = TillSketch();
    return {};
}

QString CompileWait(Compiling &line)
{
    int ms = 0;
    if (!ReadTime(line.rest, ms))
        return QStringLiteral("bad wait ") + TimeReason(line.rest);
    line.steps.append({TillStep::Wait, {}, ms});
    return {};
}

QString CompileFaults(Compiling &line)
{
    if (line.rest != QLatin1String("on") && line.rest != QLatin1String("off"))
        return QStringLiteral("'faults' takes on or off, as in 'faults off'");
    line.steps.append({TillStep::Faults, {}, line.rest == QLatin1String("on") ? 1 : 0});
    return {};
}

QString WithKeyNames(const char *text)
{
    return QString::fromLatin1(text).replace(QLatin1String("%1"), DoubleZero).replace(QLatin1String("%2"), Backspace);
}

// How --help shows one form of an action.
struct Usage
{
    const char *example;
    const char *help;
};

// The language: each action's word, whether it takes nothing after it, how
// --help shows it, and how a line of it becomes steps. In the help, %1 is
// the double-zero key's name and %2 the backspace key's.
struct ActionRow
{
    Action action;
    const char *word;
    bool blBare;
    QVector<Usage> usage;
    QString (*compile)(Compiling &line);
};

const QVector<ActionRow> &Actions()
{
    static const QVector<ActionRow> rows = {
        {Action::Type, "type", false, {{"type 25", "type digits on the keypad (%1 is the double-zero key)"}}, CompileType},
        {Action::Key, "key", false, {{"key %2", "press one keypad key: 0 to 9, %1 or %2"}}, CompileKey},
        {Action::Clear, "clear", true, {{"clear", "press Clear"}}, CompileClear},
        {Action::Item, "item", false, {{"item Coffee", "ring up an item by its name, as on its button"}}, CompileItem},
        {Action::Delete, "delete", false,
         {{"delete 2", "select ticket row 2 (counted from 1) and press Delete"}}, CompileDelete},
        {Action::Cancel, "cancel", true, {{"cancel", "press Cancel"}}, CompileCancel},
        {Action::Cash, "cash", false,
         {{"cash", "press Cash: pays what is typed, or exactly the total"},
          {"cash 1000", "clear the keypad, type 1000, press Cash"}},
         CompileCash},
        {Action::Wait, "wait", false,
         {{"wait 500ms", "pause (also 2s or 1.5s, up to 1 hour), scaled by --speed"}}, CompileWait},
        {Action::Faults, "faults", false,
         {{"faults off", "put no more faults on the stream (--faults); faults on again"}}, CompileFaults},
    };
    return rows;
}

// The reasons of an action the till would not take are marked refused; the
// others are reasons the line cannot be read.
QString Compile(const QString &word, Compiling &line)
{
    for (const ActionRow &row : Actions()) {
        if (word != QLatin1String(row.word))
            continue;
        if (row.blBare && !line.rest.isEmpty())
            return QStringLiteral("'%1' takes nothing after it").arg(word);
        return row.compile(line);
    }
    QStringList words;
    for (const ActionRow &row : Actions())
        words << QLatin1String(row.word);
    return QStringLiteral("unknown action '%1' (the actions are %2)").arg(word, words.join(QLatin1String(", ")));
}

} // namespace

QString ActionLine(Action action, const QString &strRest)
{
    for (const ActionRow &row : Actions()) {
        if (row.action == action)
            return strRest.isEmpty() ? QString::fromLatin1(row.word) : QLatin1String(row.word) + QLatin1Char(' ') + strRest;
    }
    Q_UNREACHABLE();
}

QString MarkedRefused(const QString &strLine)
{
    return RefusalMark + QLatin1Char(' ') + strLine;
}

void ScriptLines::Append(const QString &strText, int Number, bool blExpectRefusal)
{
    text += strText.toUtf8();
    ends.append(quint32(text.size()));
    numbers.append(quint32(Number) | (blExpectRefusal ? 0x80000000u : 0u));
}

void ScriptLines::clear()
{
    text.clear();
    ends.clear();
    numbers.clear();
}

ScriptLines ScriptLines::mid(int pos, int len) const
{
    ScriptLines part;
    const int end = len < 0 ? size() : std::min(size(), pos + len);
    for (int i = pos; i < end; ++i) {
        const TillStep line = At(i);
        part.Append(line.strText, line.Value, line.blExpectRefusal);
    }
    return part;
}

void ScriptLines::squeeze()
{
    text.squeeze();
    ends.squeeze();
    numbers.squeeze();
}

TillStep ScriptLines::At(int i) const
{
    const int start = i == 0 ? 0 : int(ends[i - 1]);
    const quint32 number = numbers[i];
    return TillStep{TillStep::Line, QString::fromUtf8(text.constData() + start, int(ends[i]) - start),
                    int(number & 0x7fffffffu), (number & 0x80000000u) != 0};
}

qulonglong TillSketch::Total() const
{
    qulonglong total = 0;
    for (qulonglong line : lineTotals)
        total += line;
    return total;
}

QString CategoryOf(const QString &strItem)
{
    for (const Category &category : Catalogue()) {
        for (const Commodity &item : category.items) {
            if (item.name == strItem)
                return category.name;
        }
    }
    return {};
}

QString ActionHelpText()
{
    QString text = QStringLiteral("\nActions (--script, --control, --send), one a line; # starts a comment:\n");
    for (const ActionRow &row : Actions()) {
        for (const Usage &usage : row.usage)
            text += QLatin1String("  ") + WithKeyNames(usage.example).leftJustified(14) + QLatin1Char(' ')
                + WithKeyNames(usage.help) + QLatin1Char('\n');
    }
    return text + QStringLiteral(
        "Each is done, or refused with the till's reason (no sale open, cash less\n"
        "than the total, no such row, the keypad's limit) and then does nothing:\n"
        "--control answers ok, refused: REASON, or error: REASON for a line it\n"
        "cannot read. In a script a refused line stops it (FILE:LINE: refused:\n"
        "REASON, exit status 3), unless the line begins with the word refused,\n"
        "as in 'refused cash 3', which expects the refusal; such a line that is\n"
        "done stops the script the same way. On a store's --control (--lanes),\n"
        "each line names its lane first: lane 2 item Coffee.\n");
}

QString DecodeActionLine(const QByteArray &line, QString &strText)
{
    // Each line is taken whole: a NUL must not end it early for a reader
    // that stops there.
    if (line.contains('\0'))
        return QStringLiteral("a NUL byte in the line");
    strText = QString::fromUtf8(line);
    // Valid UTF-8, and only that, comes back byte for byte.
    if (strText.toUtf8() != line)
        return QStringLiteral("not UTF-8 text");
    return {};
}

QString ActionText(const QString &strLine)
{
    const int hash = strLine.indexOf(QLatin1Char('#'));
    return (hash < 0 ? strLine : strLine.left(hash)).simplified();
}

QString CompileAction(const QString &strLine, TillSketch &sketch, QVector<TillStep> &steps, bool *blRefused)
{
    if (blRefused)
        *blRefused = false;
    const QString text = ActionText(strLine);
    if (text.isEmpty())
        return {};
    const int space = text.indexOf(QLatin1Char(' '));
    const QString word = text.left(space);
    const QString rest = space < 0 ? QString() : text.mid(space + 1);
    TillSketch after = sketch;
    QVector<TillStep> more;
    Compiling line{rest, after, more};
    const QString reason = Compile(word, line);
    if (!reason.isEmpty()) {
        if (blRefused)
            *blRefused = line.refused;
        return reason;
    }
    sketch = after;
    steps += more;
    return {};
}

bool TakeRefusalMark(QString &strLine)
{
    static const QRegularExpression mark(QStringLiteral("^\\s*%1\\s+").arg(RefusalMark));
    const QRegularExpressionMatch match = mark.match(strLine);
    if (!match.hasMatch())
        return false;
    strLine.remove(0, match.capturedLength());
    return true;
}

QString LineOutcome(bool blExpected, bool blRefused, const QString &strReason)
{
    if (blRefused && !blExpected)
        return ActionAnswer::Refusal(strReason).Text();
    if (!blRefused && blExpected)
        return ActionAnswer::Refusal(QStringLiteral("expected, but the till took it")).Text();
    return {};
}

namespace {

const QRegularExpression &MenuMark()
{
    static const QRegularExpression mark(QStringLiteral("^# made with the menu ([0-9a-f]{12})\\b"));
    return mark;
}

} // namespace

QString MenuMarkLine()
{
    // The file's own name, and nothing in it that could end the comment's line.
    QString file = QFileInfo(CatalogueSource()).fileName();
    for (QChar &c : file) {
        if (c.category() == QChar::Other_Control)
            c = QLatin1Char('?');
    }
    return QStringLiteral("# made with the menu %1 (%2)").arg(CatalogueId(), file);
}

namespace {

// Checks one line of a script against the sketch and keeps it if it does
// something; the reason it stops the script, or an empty text.
QString CheckScriptLine(const QByteArray &bytes, int Number, TillSketch &sketch, ScriptLines &lines, bool &outcome)
{
    QByteArray line = bytes;
    if (line.endsWith('\r'))
        line.chop(1);
    QString text;
    QString reason = DecodeActionLine(line, text);
    if (!reason.isEmpty())
        return reason;
    if (const QRegularExpressionMatch mark = MenuMark().match(text); mark.hasMatch() && mark.captured(1) != CatalogueId())
        return QStringLiteral("made with the menu %1, and this till sells the menu %2 (give it the --menu-file the "
                              "script was made with)")
            .arg(mark.captured(1), CatalogueId());
    const bool expected = TakeRefusalMark(text);
    // Checked against the sketch here, and done against the till itself in
    // its turn, when the till may hold what the operator did meanwhile.
    QVector<TillStep> checked;
    bool refused = false;
    reason = CompileAction(text, sketch, checked, &refused);
    if (!reason.isEmpty() && !refused)
        return expected ? QStringLiteral("'refused' goes before an action the till can refuse, not before one it "
                                         "cannot read: ") + reason
                        : reason;
    // The reason is the till's outcome, not a line it cannot read.
    outcome = true;
    reason = LineOutcome(expected, refused, reason);
    if (reason.isEmpty() && (!checked.isEmpty() || refused))
        lines.Append(text, Number, expected);
    return reason;
}

} // namespace

std::optional<Failure> LoadScript(const QString &strPath, ScriptLines &lines)
{
    QFile file(strPath);
    const auto cannotRead = [&] {
        return Fail(BadCommandLine, QStringLiteral("--script: cannot read '%1': %2").arg(strPath, file.errorString()));
    };
    if (!file.open(QIODevice::ReadOnly))
        return cannotRead();
    const Failure tooLarge = Fail(BadCommandLine, QStringLiteral("--script: '%1' is larger than %2 bytes (%3 MiB), the "
                                                                 "most a script may hold; split it")
                                                      .arg(strPath)
                                                      .arg(MaxScriptBytes)
                                                      .arg(MaxScriptBytes / (1024 * 1024)));
    // A file whose size is known is refused before it is read; one that
    // streams (a pipe) is read up to one byte past the limit.
    if (!file.isSequential() && file.size() > MaxScriptBytes)
        return tooLarge;
    QByteArray content;
    while (content.size() <= MaxScriptBytes) {
        const QByteArray part = file.read(1024 * 1024);
        if (part.isEmpty())
            break;
        content += part;
    }
    if (file.error() != QFileDevice::NoError)
        return cannotRead();
    if (content.size() > MaxScriptBytes)
        return tooLarge;
    TillSketch sketch;
    // Line by line in place: a script of millions of short lines is never
    // held as millions of texts.
    int number = 1;
    for (int start = 0; start <= content.size(); ++number) {
        int end = content.indexOf('\n', start);
        if (end < 0)
            end = content.size();
        bool outcome = false;
        const QString reason = CheckScriptLine(QByteArray::fromRawData(content.constData() + start, end - start),
                                               number, sketch, lines, outcome);
        if (!reason.isEmpty()) {
            lines.clear();
            return Failure{outcome ? RefusedStatus : BadCommandLine,
                           QStringLiteral("%1:%2: %3").arg(strPath).arg(number).arg(reason)};
        }
        start = end + 1;
    }
    lines.squeeze();
    return std::nullopt;
}
