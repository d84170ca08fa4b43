/*
 * Reads a menu file in either of two forms and hands out a menu that has passed every check here,
 * or one message with the file and line of the first fault. The first nonblank character picks the
 * reader: '{' for JSON, anything else for the plain form. Both readers fill the same list of
 * categories with prices still as text, and one check then applies the rules on names, room and
 * prices to that list. In the JSON branch, an object's shape is confirmed before its members are
 * looked up and used.
 */
#include "pos/MenuFile.h"

#include "base/ValueText.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// A menu as it was read, before its checks: each price still as written.
struct ReadItem {
    QString name;
    QString price;
    int line = 0;
};

struct ReadCategory {
    QString name;
    int line = 0;
    // May be empty after reading; Check refuses a category without items.
    QVector<ReadItem> items;
};

// The reason for a line of the file; the caller adds the file's name.
struct Fault {
    // Counted from 1 in both forms.
    int line = 0;
    QString reason;
};

// A name the stream, a script and a button can all carry: words one blank
// apart, with nothing a line or a field of the stream could break on.
QString NameFault(const QString &strKind, const QString &strName)
{
    if (strName.isEmpty())
        return QStringLiteral("%1 has no name").arg(strKind);
    // Comes before the blanks test because a tab is also whitespace: 'Iced', a tab and 'Tea' is
    // refused for its control character, not for its spacing. Format characters, such as a
    // zero-width joiner, would make two names differ while they look the same.
    for (const QChar c : strName) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return QStringLiteral("the name '%1' holds a control character").arg(strName);
    }
    // simplified() trims the ends and makes each run of whitespace one blank, so a name it changes
    // breaks the rule. The plain form arrives trimmed; a JSON name may still have blanks at its
    // ends.
    if (strName != strName.simplified())
        return QStringLiteral("the name '%1' is not words one blank apart").arg(strName);
    return {};
}

// Goes through the categories and items in file order and stops at the first fault. LastLine
// serves just the empty menu, which has no entry whose line could be named. The caller's menu is
// left alone unless everything passes.
std::optional<Fault> Check(const QVector<ReadCategory> &read, int LastLine, QVector<Category> &menu)
{
    if (read.isEmpty())
        return Fault{LastLine, QStringLiteral("the menu has no categories")};
    // Names are matched regardless of case, by scripts and the control channel.
    QHash<QString, int> categories;
    QHash<QString, std::pair<QString, int>> items;
    QVector<Category> checked;
    for (const ReadCategory &category : read) {
        // Tested before the append: with room for 3, the fourth category finds 3 in the list and
        // is refused, whatever its name or items.
        if (checked.size() == MaxCategories)
            return Fault{category.line, QStringLiteral("the window has room for %1 categories; '%2' would be one more")
                                            .arg(QString::number(MaxCategories), category.name)};
        if (const QString fault = NameFault(QStringLiteral("a category"), category.name); !fault.isEmpty())
            return Fault{category.line, fault};
        if (const auto seen = categories.constFind(category.name.toLower()); seen != categories.constEnd())
            return Fault{category.line,
                         QStringLiteral("the category '%1' is on the menu already, on line %2").arg(category.name, QString::number(*seen))};
        categories.insert(category.name.toLower(), category.line);
        if (category.items.isEmpty())
            return Fault{category.line, QStringLiteral("the category '%1' has no items").arg(category.name)};
        Category own{category.name, {}, category.line};
        for (const ReadItem &item : category.items) {
            if (own.items.size() == MaxCategoryItems)
                return Fault{item.line, QStringLiteral("the window has room for %1 items in a category; '%2' would be "
                                                       "the %3th in '%4'")
                                            .arg(QString::number(MaxCategoryItems), item.name,
                                                 QString::number(MaxCategoryItems + 1), category.name)};
            if (const QString fault = NameFault(QStringLiteral("an item"), item.name); !fault.isEmpty())
                return Fault{item.line, fault};
            if (const auto seen = items.constFind(item.name.toLower()); seen != items.constEnd())
                return Fault{item.line, QStringLiteral("the item '%1' is on the menu already, as '%2' on line %3")
                                            .arg(item.name, seen->first, QString::number(seen->second))};
            items.insert(item.name.toLower(), {item.name, item.line});
            qulonglong price = 0;
            // The range is tested on the wide type, so the cast to int below cannot overflow:
            // 1000000000 is the highest price let through, and it fits a 32-bit int. A price of 0
            // is refused.
            if (!ReadWhole(item.price, price) || price < 1 || price > qulonglong(MaxPrice))
                return Fault{item.line, QStringLiteral("the price '%1' of '%2' is not a whole number from 1 to %3")
                                            .arg(item.price, item.name, QString::number(MaxPrice))};
            own.items.append({item.name, int(price), item.line});
        }
        checked.append(own);
    }
    // Assigned last, so a fault in the final item still leaves the caller's menu as it was.
    menu = checked;
    return std::nullopt;
}

// The plain form: "Category", then "  Item = price" lines.
std::optional<Fault> ReadText(const QStringList &lines, QVector<ReadCategory> &read)
{
    for (int i = 0; i < lines.size(); ++i) {
        const int line = i + 1;
        const QString &text = lines[i];
        const QString trimmed = text.trimmed();
        // Looks at the trimmed text, so a comment may be indented. A '#' later in a line starts no
        // comment: in 'Tea = 120 # hot' it stays part of the price text.
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        // Indentation alone tells the two kinds of line apart, so this needs the untrimmed text.
        // 'Hot = cold' at the start of a line is a category of that whole name. front() has a
        // character to read, since blank lines were skipped above.
        if (!text.front().isSpace()) {
            read.append({trimmed, line, {}});
            continue;
        }
        // The last '=' divides the line, so an item's name may hold one itself: 'A = B = 250' is
        // the item 'A = B' at 250.
        const int equals = trimmed.lastIndexOf(QLatin1Char('='));
        if (equals < 0)
            return Fault{line, QStringLiteral("'%1' is not 'Item = price' (an item is indented, a category is not)")
                                   .arg(trimmed)};
        // read.last() below needs a category to put the item in.
        if (read.isEmpty())
            return Fault{line, QStringLiteral("the item '%1' comes before any category (a category's name starts "
                                              "its line)")
                                   .arg(trimmed.left(equals).trimmed())};
        // An empty name or price passes here and is left to Check: '= 120' gives an item without a
        // name.
        read.last().items.append({trimmed.left(equals).trimmed(), trimmed.mid(equals + 1).trimmed(), line});
    }
    return std::nullopt;
}

// The JSON form, read by hand for the line of every value.
class JsonReader
{
public:
    struct Value {
        // Shape uses these as indexes into its typeNames; both must keep the same order.
        enum Type { Object, Array, String, Number, Word } type = Word;
        int line = 0;
        QString text; // String: the string; Number, Word: as written
        // Kept in file order, so that Shape reports the first wrong member.
        QVector<std::pair<QString, Value>> members;
        QVector<Value> elements;
    };

    // Keeps a reference and no copy: the text must outlive the reader.
    explicit JsonReader(const QString &text)
        : text(text)
    {
    }

    // Takes one value and then allows nothing but blanks up to the end of the text.
    std::optional<Fault> ReadDocument(Value &value)
    {
        if (auto fault = ReadValue(value, 0))
            return fault;
        SkipBlanks();
        if (at < text.size())
            return Here(QStringLiteral("more after the menu's closing '}'"));
        return std::nullopt;
    }

private:
    // Deep enough for the menu's shape, and no deeper, so that no file can
    // take the stack.
    static constexpr int MaxDepth = 8;

    Fault Here(const QString &strReason) const { return Fault{line, strReason}; }

    // The one place where the line count advances. That is enough because line breaks are accepted
    // just between tokens: ReadString refuses one inside a string.
    void SkipBlanks()
    {
        while (at < text.size()) {
            const QChar c = text[at];
            if (c == QLatin1Char('\n'))
                ++line;
            else if (c != QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\r'))
                return;
            ++at;
        }
    }

    // Picks the reader by the value's first character and leaves the position just behind the
    // value. Value must be fresh, since strings, members and elements are appended to it. Depth
    // grows by one per object or array: the menu is 0, its list 1, a category 2, its items 3, an
    // item 4 and a price 5, within the limit of 8.
    std::optional<Fault> ReadValue(Value &value, int Depth)
    {
        SkipBlanks();
        if (at >= text.size())
            return Here(QStringLiteral("the JSON ends before its value"));
        if (Depth > MaxDepth)
            return Here(QStringLiteral("the JSON is nested deeper than a menu"));
        // Taken after the blanks, so it is the line where the value starts, even for an object
        // that spans many.
        value.line = line;
        const QChar c = text[at];
        if (c == QLatin1Char('{'))
            return ReadObject(value, Depth);
        if (c == QLatin1Char('['))
            return ReadArray(value, Depth);
        if (c == QLatin1Char('"')) {
            value.type = Value::String;
            return ReadString(value.text);
        }
        // \G ties the match to the current position; without it the search would run ahead and
        // skip text. The number part is loose: '1e3' and even '1-2' come through as written, and a
        // price's text is judged in Check.
        static const QRegularExpression token(QStringLiteral("\\G(-?[0-9][0-9.eE+-]*|true|false|null)"));
        const QRegularExpressionMatch match = token.match(text, at);
        if (!match.hasMatch())
            return Here(QStringLiteral("'%1' begins no JSON value").arg(c));
        value.type = c.isLetter() ? Value::Word : Value::Number;
        value.text = match.captured(1);
        at += value.text.size();
        return std::nullopt;
    }

    std::optional<Fault> ReadObject(Value &value, int Depth)
    {
        value.type = Value::Object;
        ++at;
        SkipBlanks();
        // The empty object is settled here because the loop insists on a name each time round.
        // That also refuses a comma before the closing brace, as in {"a": 1,}.
        if (at < text.size() && text[at] == QLatin1Char('}')) {
            ++at;
            return std::nullopt;
        }
        for (;;) {
            SkipBlanks();
            if (at >= text.size() || text[at] != QLatin1Char('"'))
                return Here(QStringLiteral("a member's name in quotes was expected"));
            const int keyLine = line;
            QString key;
            if (auto fault = ReadString(key))
                return fault;
            // Member returns the first match, so a second value of the same name would go
            // unnoticed.
            for (const auto &member : qAsConst(value.members)) {
                if (member.first == key)
                    return Fault{keyLine, QStringLiteral("\"%1\" is given twice").arg(key)};
            }
            SkipBlanks();
            if (at >= text.size() || text[at] != QLatin1Char(':'))
                return Here(QStringLiteral("':' was expected after \"%1\"").arg(key));
            ++at;
            Value member;
            if (auto fault = ReadValue(member, Depth + 1))
                return fault;
            value.members.append({key, member});
            SkipBlanks();
            if (at < text.size() && text[at] == QLatin1Char(',')) {
                ++at;
                continue;
            }
            if (at < text.size() && text[at] == QLatin1Char('}')) {
                ++at;
                return std::nullopt;
            }
            return Here(QStringLiteral("',' or '}' was expected"));
        }
    }

    std::optional<Fault> ReadArray(Value &value, int Depth)
    {
        value.type = Value::Array;
        ++at;
        SkipBlanks();
        // As with objects, the empty case comes first; after a comma the loop needs another value,
        // so '[1,]' is refused at its ']'.
        if (at < text.size() && text[at] == QLatin1Char(']')) {
            ++at;
            return std::nullopt;
        }
        for (;;) {
            Value element;
            if (auto fault = ReadValue(element, Depth + 1))
                return fault;
            value.elements.append(element);
            SkipBlanks();
            if (at < text.size() && text[at] == QLatin1Char(',')) {
                ++at;
                continue;
            }
            if (at < text.size() && text[at] == QLatin1Char(']')) {
                ++at;
                return std::nullopt;
            }
            return Here(QStringLiteral("',' or ']' was expected"));
        }
    }

    // Expects the position on the opening quote and leaves it behind the closing one, with the
    // escapes in out already replaced.
    std::optional<Fault> ReadString(QString &out)
    {
        ++at; // the opening quote
        while (at < text.size()) {
            const QChar c = text[at++];
            if (c == QLatin1Char('"'))
                return std::nullopt;
            // The line break has not been counted yet, so the fault names the line the string is
            // on.
            if (c == QLatin1Char('\n') || c.unicode() < 0x20)
                return Here(QStringLiteral("a string ends at the end of its line without its closing quote"));
            if (c != QLatin1Char('\\')) {
                out += c;
                continue;
            }
            if (at >= text.size())
                break;
            const QChar e = text[at++];
            // The two strings run in parallel: 'n' is at index 5 in the first, and index 5 of the
            // second is the line feed. An escape added to one needs its partner at the same place
            // in the other.
            static const QString plain = QStringLiteral("\"\\/bfnrt");
            static const QString meant = QStringLiteral("\"\\/\b\f\n\r\t");
            if (const int k = plain.indexOf(e); k >= 0) {
                out += meant[k];
            } else if (e == QLatin1Char('u') && at + 4 <= text.size()) {
                bool ok = false;
                const ushort code = text.mid(at, 4).toUShort(&ok, 16);
                if (!ok)
                    return Here(QStringLiteral("'\\u%1' is not four hexadecimal digits").arg(text.mid(at, 4)));
                // Each escape adds one UTF-16 unit, so a character beyond 16 bits, written as two
                // escapes in a row, comes together as its surrogate pair.
                out += QChar(code);
                at += 4;
            } else {
                return Here(QStringLiteral("'\\%1' is no JSON escape").arg(e));
            }
        }
        return Here(QStringLiteral("the JSON ends inside a string"));
    }

    const QString &text;
    int at = 0;
    int line = 1;
};

using Value = JsonReader::Value;

// Returns nullptr for a missing name. ReadJson dereferences the result unchecked, which holds
// because Shape has first made sure that the member is there.
const Value *Member(const Value &object, const char *name)
{
    for (const auto &member : object.members) {
        if (member.first == QLatin1String(name))
            return &member.second;
    }
    return nullptr;
}

// The members of an object, each of the type asked, and no others.
std::optional<Fault> Shape(const Value &object, const QString &strWhat,
                           const QVector<std::pair<const char *, Value::Type>> &members)
{
    static const char *const typeNames[] = {"an object", "an array", "a string", "a number", "a word"};
    if (object.type != Value::Object)
        return Fault{object.line, QStringLiteral("%1 must be a JSON object").arg(strWhat)};
    QStringList names;
    for (const auto &[name, type] : members)
        names << QStringLiteral("\"%1\"").arg(QLatin1String(name));
    for (const auto &[key, value] : object.members) {
        const auto known = std::find_if(members.cbegin(), members.cend(),
                                        [&key](const auto &member) { return key == QLatin1String(member.first); });
        if (known == members.cend())
            return Fault{value.line, QStringLiteral("%1 has no \"%2\" (it has %3)").arg(strWhat, key, names.join(QStringLiteral(" and ")))};
        // A string is let through where a number is due, so that Check can refuse it with the
        // price's own message. No other mismatch passes.
        if (value.type != known->second && !(known->second == Value::Number && value.type == Value::String))
            return Fault{value.line, QStringLiteral("\"%1\" of %2 must be %3").arg(key, strWhat, QLatin1String(typeNames[known->second]))};
    }
    // Runs after the loop over what is present, so a misspelt member is reported as unknown before
    // the right one is reported missing.
    for (const auto &[name, type] : members) {
        if (!Member(object, name))
            return Fault{object.line, QStringLiteral("%1 has no \"%2\"").arg(strWhat, QLatin1String(name))};
    }
    return std::nullopt;
}

std::optional<Fault> ReadJson(const QString &text, QVector<ReadCategory> &read)
{
    Value root;
    JsonReader reader(text);
    if (auto fault = reader.ReadDocument(root))
        return fault;
    if (auto fault = Shape(root, QStringLiteral("the menu"), {{"categories", Value::Array}}))
        return fault;
    for (const Value &category : Member(root, "categories")->elements) {
        if (auto fault = Shape(category, QStringLiteral("a category"), {{"name", Value::String}, {"items", Value::Array}}))
            return fault;
        const Value &name = *Member(category, "name");
        ReadCategory own{name.text, name.line, {}};
        for (const Value &item : Member(category, "items")->elements) {
            if (auto fault = Shape(item, QStringLiteral("an item"), {{"name", Value::String}, {"price", Value::Number}}))
                return fault;
            const Value &itemName = *Member(item, "name");
            const Value &price = *Member(item, "price");
            // A price in quotes is no number, and says so in the price's refusal.
            own.items.append({itemName.text, price.type == Value::String ? QStringLiteral("\"%1\"").arg(price.text) : price.text,
                              price.line});
        }
        read.append(own);
    }
    return std::nullopt;
}

} // namespace

// On false, strError holds the whole message and menu is unchanged; on true, menu is replaced and
// strError is not touched.
bool ReadMenuFile(const QString &strPath, QVector<Category> &menu, QString &strError)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) {
        strError = QStringLiteral("tilvara: --menu-file: cannot read '%1': %2").arg(strPath, file.errorString());
        return false;
    }
    // One byte over the limit is enough to tell a file that is too large from one that just fits,
    // without reading all of it.
    const QByteArray bytes = file.read(MaxMenuFileBytes + 1);
    if (bytes.size() > MaxMenuFileBytes) {
        strError = QStringLiteral("tilvara: --menu-file: '%1' is larger than %2 bytes; no menu is").arg(strPath).arg(MaxMenuFileBytes);
        return false;
    }
    QStringList lines;
    std::optional<Fault> fault;
    int badLine = 0;
    if (!TextLines(bytes, lines, badLine))
        fault = Fault{badLine, QStringLiteral("the line is not UTF-8 text")};
    // At least 1, so that an empty file is still refused with a line number.
    const int lastLine = std::max(1, int(lines.size()));
    QVector<ReadCategory> read;
    if (!fault) {
        const QString whole = lines.join(QLatin1Char('\n'));
        fault = whole.trimmed().startsWith(QLatin1Char('{')) ? ReadJson(whole, read) : ReadText(lines, read);
    }
    if (!fault)
        fault = Check(read, lastLine, menu);
    if (fault) {
        // One arg() call fills all three places at once, so a '%2' inside the path or a name is
        // not taken for a place to fill.
        strError = QStringLiteral("%1:%2: %3").arg(strPath, QString::number(fault->line), fault->reason);
        return false;
    }
    return true;
}
