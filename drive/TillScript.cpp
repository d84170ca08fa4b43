#include "drive/TillScript.h"

#include "base/ValueText.h"
#include "pos/Catalogue.h"
#include "pos/SaleRules.h"

#include <QFile>
#include <QRegularExpression>

namespace {

const QString DoubleZero = QStringLiteral("00");
const QString Backspace = QStringLiteral("<-");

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

// The reasons of an action the till would not take are marked refused; the
// others are reasons the line cannot be read.
QString Compile(const QString &word, const QString &rest, TillSketch &sketch, QVector<TillStep> &steps, bool &refused)
{
    const auto refuse = [&refused](const QString &reason) {
        refused = true;
        return reason;
    };
    const auto nothingAfter = [&]() -> QString {
        return rest.isEmpty() ? QString() : QStringLiteral("'%1' takes nothing after it").arg(word);
    };
    if (word == QLatin1String("type")) {
        if (!IsDigits(rest))
            return QStringLiteral("'type' takes digits, as in 'type 25'");
        return refuse(TypeDigits(rest, sketch, steps));
    }
    if (word == QLatin1String("key")) {
        if (rest != Backspace && rest != DoubleZero && !(rest.size() == 1 && IsDigits(rest)))
            return QStringLiteral("no keypad key '%1' (the keys are 0 to 9, 00 and <-)").arg(rest);
        if (!PressKey(rest, sketch))
            return refuse(KeypadRefusal(rest));
        steps.append({TillStep::Key, rest});
        return {};
    }
    if (word == QLatin1String("clear")) {
        if (!nothingAfter().isEmpty())
            return nothingAfter();
        sketch.Count = 0;
        steps.append(TillStep{TillStep::Clear, {}, 0});
        return {};
    }
    if (word == QLatin1String("item")) {
        if (rest.isEmpty())
            return QStringLiteral("'item' needs an item name, as in 'item Coffee'");
        // Any case will do; the stream carries the menu's own spelling.
        const Commodity *item = FindCommodity(rest);
        if (!item)
            return QStringLiteral("no item '%1' on the menu (the closest is '%2'; tilvara --menu lists them all)")
                .arg(rest, ClosestCommodity(rest));
        const int price = item->price;
        const qulonglong qty = sketch.Count == 0 ? 1 : sketch.Count;
        const std::optional<qulonglong> total = TotalWithLine(sketch.Total(), qty, price);
        if (!total)
            return refuse(TotalRefusal());
        sketch.lineTotals.append(*total - sketch.Total());
        sketch.Count = 0;
        sketch.blOpen = true;
        steps.append({TillStep::Item, item->name});
        return {};
    }
    if (word == QLatin1String("delete")) {
        if (!IsDigits(rest) || rest.size() > 9 || rest.toInt() < 1)
            return QStringLiteral("'delete' needs a row number from 1, as in 'delete 2'");
        const int row = rest.toInt();
        if (row > sketch.lineTotals.size())
            return refuse(QStringLiteral("no ticket row %1 (the ticket has %2)").arg(row).arg(sketch.lineTotals.size()));
        sketch.lineTotals.remove(row - 1);
        steps.append({TillStep::Delete, {}, row - 1});
        return {};
    }
    if (word == QLatin1String("cancel")) {
        if (!nothingAfter().isEmpty())
            return nothingAfter();
        const QString reason = CancelRefusal(sketch.blOpen);
        if (!reason.isEmpty())
            return refuse(reason);
        sketch = TillSketch();
        steps.append(TillStep{TillStep::Cancel, {}, 0});
        return {};
    }
    if (word == QLatin1String("cash")) {
        if (!rest.isEmpty()) {
            if (!IsDigits(rest))
                return QStringLiteral("'cash' takes nothing or an amount in digits, as in 'cash 1000'");
            TillSketch typed = sketch;
            QVector<TillStep> keys;
            if (typed.Count != 0) {
                typed.Count = 0;
                keys.append(TillStep{TillStep::Clear, {}, 0});
            }
            const QString reason = TypeDigits(rest, typed, keys);
            if (!reason.isEmpty())
                return refuse(reason);
            sketch = typed;
            steps += keys;
        }
        // A refused action does nothing, not even its typing: the caller
        // keeps the sketch and the steps as they were.
        const QString reason = CashRefusal(sketch.blOpen, sketch.Count, sketch.Total());
        if (!reason.isEmpty())
            return refuse(reason);
        steps.append(TillStep{TillStep::Cash, {}, 0});
        sketch = TillSketch();
        return {};
    }
    if (word == QLatin1String("wait")) {
        int ms = 0;
        if (!ReadTime(rest, ms))
            return QStringLiteral("bad wait ") + TimeReason(rest);
        steps.append({TillStep::Wait, {}, ms});
        return {};
    }
    if (word == QLatin1String("faults")) {
        if (rest != QLatin1String("on") && rest != QLatin1String("off"))
            return QStringLiteral("'faults' takes on or off, as in 'faults off'");
        steps.append({TillStep::Faults, {}, rest == QLatin1String("on") ? 1 : 0});
        return {};
    }
    return QStringLiteral("unknown action '%1' (the actions are type, key, clear, item, delete, cancel, cash, wait, faults)")
        .arg(word);
}

} // namespace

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
    return QStringLiteral(
        "\nActions (--script, --control, --send), one a line; # starts a comment:\n"
        "  type 25        type digits on the keypad (00 is the double-zero key)\n"
        "  key <-         press one keypad key: 0 to 9, 00 or <-\n"
        "  clear          press Clear\n"
        "  item Coffee    ring up an item by its name, as on its button\n"
        "  delete 2       select ticket row 2 (counted from 1) and press Delete\n"
        "  cancel         press Cancel\n"
        "  cash           press Cash: pays what is typed, or exactly the total\n"
        "  cash 1000      clear the keypad, type 1000, press Cash\n"
        "  wait 500ms     pause (also 2s or 1.5s, up to 1 hour), scaled by --speed\n"
        "  faults off     put no more faults on the stream (--faults); faults on again\n"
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
    bool refused = false;
    const QString reason = Compile(word, rest, after, more, refused);
    if (!reason.isEmpty()) {
        if (blRefused)
            *blRefused = refused;
        return reason;
    }
    sketch = after;
    steps += more;
    return {};
}

bool TakeRefusalMark(QString &strLine)
{
    static const QRegularExpression mark(QStringLiteral("^\\s*refused\\s+"));
    const QRegularExpressionMatch match = mark.match(strLine);
    if (!match.hasMatch())
        return false;
    strLine.remove(0, match.capturedLength());
    return true;
}

QString LineOutcome(bool blExpected, bool blRefused, const QString &strReason)
{
    if (blRefused && !blExpected)
        return QStringLiteral("refused: ") + strReason;
    if (!blRefused && blExpected)
        return QStringLiteral("refused: expected, but the till took it");
    return {};
}

bool LoadScript(const QString &strPath, QVector<TillStep> &steps, QString &strError, bool *blRefused)
{
    if (blRefused)
        *blRefused = false;
    QFile file(strPath);
    const auto cannotRead = [&] {
        strError = QStringLiteral("tilvara: --script: cannot read '%1': %2").arg(strPath, file.errorString());
        return false;
    };
    if (!file.open(QIODevice::ReadOnly))
        return cannotRead();
    const QString tooLarge = QStringLiteral("tilvara: --script: '%1' is larger than %2 bytes (%3 MiB), the most a script "
                                            "may hold; split it")
                                 .arg(strPath)
                                 .arg(MaxScriptBytes)
                                 .arg(MaxScriptBytes / (1024 * 1024));
    // A file whose size is known is refused before it is read; one that
    // streams (a pipe) is read up to one byte past the limit.
    if (!file.isSequential() && file.size() > MaxScriptBytes) {
        strError = tooLarge;
        return false;
    }
    QByteArray content;
    while (content.size() <= MaxScriptBytes) {
        const QByteArray part = file.read(1024 * 1024);
        if (part.isEmpty())
            break;
        content += part;
    }
    if (file.error() != QFileDevice::NoError)
        return cannotRead();
    if (content.size() > MaxScriptBytes) {
        strError = tooLarge;
        return false;
    }
    const QList<QByteArray> lines = content.split('\n');
    TillSketch sketch;
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        QString text;
        QString reason = DecodeActionLine(line, text);
        bool expected = false;
        bool refused = false;
        // The reason is the till's outcome, not a line it cannot read.
        bool outcome = false;
        if (reason.isEmpty()) {
            expected = TakeRefusalMark(text);
            // Checked against the sketch here, and done against the till
            // itself in its turn, when the till may hold what the operator
            // did meanwhile.
            QVector<TillStep> checked;
            reason = CompileAction(text, sketch, checked, &refused);
            if (reason.isEmpty() || refused) {
                reason = LineOutcome(expected, refused, reason);
                outcome = true;
            }
            else if (expected)
                reason = QStringLiteral("'refused' goes before an action the till can refuse, not before one it "
                                        "cannot read: ") + reason;
            if (reason.isEmpty() && (!checked.isEmpty() || refused))
                steps.append(TillStep{TillStep::Line, text, i + 1, expected});
        }
        if (!reason.isEmpty()) {
            strError = QStringLiteral("%1:%2: %3").arg(strPath).arg(i + 1).arg(reason);
            if (blRefused)
                *blRefused = outcome;
            steps.clear();
            return false;
        }
    }
    return true;
}
