// The stream's texts from a template file: each shipped format byte for
// byte on a real client, the till's own texts as a template, the fields,
// widths and escapes, and the refusal of every bad template with its line.

#include "pos/POSController.h"
#include "pos/POSModel.h"
#include "outputs/StreamFormat.h"
#include "pos/StreamText.h"
#include "pos/TCPOutput.h"
#include "tests/shared/EngineTill.h"
#include "tests/shared/StreamClient.h"

#include <QtTest>

#include <climits>

// The tests come in three kinds: shipped files sent over a socket or rendered directly, small
// templates parsed from memory and rendered with fixed values, and broken files whose error text
// must match word for word.
class tst_StreamFormat : public QObject
{
    Q_OBJECT
private slots:
    void shipped_data();
    void shipped();
    void tilvaraIsBuiltIn_data();
    void tilvaraIsBuiltIn();
    void fields_data();
    void fields();
    void refused_data();
    void refused();
};

namespace {

// Reads a format file from FORMATS_DIR, a string literal set by the build and joined to the
// pattern at compile time. On failure it prints the parser's reason and returns null, so callers
// verify the pointer before using it.
std::shared_ptr<const StreamFormat> Shipped(const char *name)
{
    QString strError;
    auto format = StreamFormat::Read(QStringLiteral(FORMATS_DIR "/%1.fmt").arg(QLatin1String(name)), strError);
    if (!format)
        qWarning("%s", qPrintable(strError));
    return format;
}

// A whole file whose item template is the one given.
QByteArray WithItem(const QByteArray &item)
{
    // The other four templates are there because a file lacking one of the five is refused. The
    // item comes last, so an argument that itself contains a line break can go on with further
    // 'item +=' lines.
    return "start = S\ndelete = D\ncancel = C\ntotals = T\nitem = " + item + "\n";
}

// Both rules carry their own newline, so expected receipts can be put together from whole lines.
const QByteArray Rule = "----------------------------------------\n";
const QByteArray Double = "========================================\n";

} // namespace

void tst_StreamFormat::shipped_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("cancelled"); // else the worked example
    QTest::addColumn<QByteArray>("bytes");

    // The expected bytes are written out by hand and not built with StreamText, so a change there
    // cannot shift both sides at once. The sums are 10 + 8 + 90 less the deleted 8 = 100, and 1000
    // - 100 = 900 change.
    QTest::newRow("tilvara, worked example")
        << "tilvara" << false
        << QByteArray("Tavro Transaction Start\nCoffee x 2\t\t\t\t$10\nSandwich x 1\t\t\t\t$8\nApple Pie x 1\t\t\t\t$90\n"
                      "(Delete) Sandwich x 1\t\t\t\t$8\n\nTotal:\t\t$100\nPaid:\t\t$1000\nBalance:\t\t$900\n\n"
                      "Transaction Finish\n");
    QTest::newRow("tilvara, cancelled")
        << "tilvara" << true << QByteArray("Tavro Transaction Start\nTea x 3\t\t\t\t$15\n=== CANCEL ===\n");

    const QByteArray receiptHead = Double + "Lane 1              Sale               1\n" + Rule;
    // A deleted item keeps its printed line and gets a VOID line after it, since a stream already
    // sent cannot be taken back.
    const QByteArray lines = "Coffee                   2 x    5     10\n"
                             "Sandwich                 1 x    8      8\n"
                             "Apple Pie                1 x   90     90\n"
                             "VOID Sandwich            1 x    8      8\n";
    const QByteArray tea = "Tea                      3 x    5     15\n";
    QTest::newRow("receipt, worked example")
        << "receipt" << false
        << receiptHead + lines + Rule + "TOTAL                                100\n"
               "CASH                                1000\n"
               "CHANGE                               900\n" + Double;
    QTest::newRow("receipt, cancelled")
        << "receipt" << true << receiptHead + tea + Rule + "SALE CANCELLED                        15\n" + Double;

    // The literals are split before E because E is a hexadecimal digit: "\x1bE" would be read as
    // one longer escape. The zero byte is added as a QByteArray, since a conversion from a C
    // string stops at the first zero.
    const QByteArray escposHead = "\x1b@\x1b" "E\x01Lane 1              Sale               1\x1b" "E" + QByteArray(1, '\0') + "\n" + Rule;
    // Turns emphasis off again with a zero argument. In the expected texts it stands before the
    // newline, so the next line starts in normal type.
    const QByteArray emphasisOff = "\x1b" "E" + QByteArray(1, '\0');
    // Ends both the paid and the cancelled ticket. The split before d has the same reason as the
    // one before E, as d is a hexadecimal digit too.
    const QByteArray feedAndCut = "\x1b" "d\x04\x1dV" + QByteArray(1, '\0');
    QTest::newRow("escpos, worked example")
        << "escpos" << false
        << escposHead + lines + Rule + "\x1b" "E\x01TOTAL                                100" + emphasisOff + "\n"
               "CASH                                1000\n"
               "CHANGE                               900\n" + feedAndCut;
    QTest::newRow("escpos, cancelled")
        << "escpos" << true
        << escposHead + tea + Rule + "\x1b" "E\x01SALE CANCELLED                        15" + emphasisOff + "\n" + feedAndCut;

    // The delete line repeats row 2, the place Sandwich had on the ticket, so a reader can match
    // it to its item line. Numbers stand bare, without quotes or grouping.
    QTest::newRow("jsonl, worked example")
        << "jsonl" << false
        << QByteArray("{\"lane\":1,\"sale\":1,\"text\":\"start\"}\n"
                      "{\"lane\":1,\"sale\":1,\"text\":\"item\",\"row\":1,\"name\":\"Coffee\",\"qty\":2,\"price\":5,\"amount\":10}\n"
                      "{\"lane\":1,\"sale\":1,\"text\":\"item\",\"row\":2,\"name\":\"Sandwich\",\"qty\":1,\"price\":8,\"amount\":8}\n"
                      "{\"lane\":1,\"sale\":1,\"text\":\"item\",\"row\":3,\"name\":\"Apple Pie\",\"qty\":1,\"price\":90,\"amount\":90}\n"
                      "{\"lane\":1,\"sale\":1,\"text\":\"delete\",\"row\":2,\"name\":\"Sandwich\",\"qty\":1,\"price\":8,\"amount\":8}\n"
                      "{\"lane\":1,\"sale\":1,\"text\":\"totals\",\"total\":100,\"paid\":1000,\"change\":900}\n");
    // A cancelled sale still reports what had been rung up, 3 x 5 = 15, and has no paid or change
    // field.
    QTest::newRow("jsonl, cancelled")
        << "jsonl" << true
        << QByteArray("{\"lane\":1,\"sale\":1,\"text\":\"start\"}\n"
                      "{\"lane\":1,\"sale\":1,\"text\":\"item\",\"row\":1,\"name\":\"Tea\",\"qty\":3,\"price\":5,\"amount\":15}\n"
                      "{\"lane\":1,\"sale\":1,\"text\":\"cancel\",\"total\":15}\n");
}

// On a real loopback client, as the controller sends them.
void tst_StreamFormat::shipped()
{
    QFETCH(QString, format);
    QFETCH(bool, cancelled);
    QFETCH(QByteArray, bytes);

    StreamSettings settings;
    settings.listenAddress = QHostAddress(QHostAddress::LocalHost);
    // Port 0 lets the system pick a free port. The client then asks the till which one it got.
    settings.Port = 0;
    settings.format = Shipped(qPrintable(format));
    // Checked before the till is built, so an unreadable format file ends the test here with its
    // reason printed.
    QVERIFY(settings.format);
    EngineTill till(settings);
    StreamClient client(till.Port());
    // The sale must not start before the server has counted the client, or the start line could go
    // out with nobody connected to receive it.
    QTRY_COMPARE(till.controller->Output()->ClientCount(), 1);
    if (cancelled)
        till.CancelledSale();
    else
        till.WorkedExample();
    // Bytes can arrive in several pieces, so the comparison is retried while the event loop runs,
    // until it matches or times out.
    QTRY_COMPARE(client.received, bytes);
}

void tst_StreamFormat::tilvaraIsBuiltIn_data()
{
    QTest::addColumn<int>("text");
    QTest::addColumn<QString>("name");
    // The two numbers change meaning with the text: quantity and price for item and delete, total
    // and cash for the others.
    QTest::addColumn<qulonglong>("first"); // the quantity, or the total
    QTest::addColumn<qulonglong>("second"); // the price, or the cash
    QTest::addColumn<QString>("builtIn");

    QTest::newRow("start") << int(StreamFormat::Start) << QString() << 0ull << 0ull << StreamText::StartLine();
    // The total of 15 is given although the built-in line takes no value: the template must leave
    // it out as well.
    QTest::newRow("cancel") << int(StreamFormat::Cancel) << QString() << 15ull << 0ull << StreamText::CancelLine();
    // Each entry serves as an item and as a delete. The names with markers, braces or a backslash
    // must come through as plain text, because a value put into a template is not parsed again.
    // The last quantity is the largest whose product with 90 still fits in 64 bits.
    const struct { const char *row; const char *name; qulonglong qty; int price; } lines[] = {
        {"item", "Coffee", 2, 5},
        {"no separators", "Fried Chicken", 1000, 6},
        {"markers in name", "50%2 off %1", 1, 5},
        {"braces and escapes in name", "{name} \\t", 1, 5},
        {"non-ASCII", "Crème brûlée", 2, 7},
        {"largest line", "Apple Pie", ULLONG_MAX / 90, 90},
    };
    for (const auto &line : lines) {
        const QString name = QString::fromUtf8(line.name);
        QTest::newRow(line.row) << int(StreamFormat::Item) << name << line.qty << qulonglong(line.price)
                                << StreamText::ItemLine(name, line.qty, line.price);
        QTest::newRow(QByteArray("delete, ").append(line.row).constData())
            << int(StreamFormat::Delete) << name << line.qty << qulonglong(line.price)
            << StreamText::DeleteLine(name, line.qty, line.price);
    }
    QTest::newRow("totals") << int(StreamFormat::Totals) << QString() << 100ull << 1000ull << StreamText::Totals(100, 1000);
    QTest::newRow("totals of nothing") << int(StreamFormat::Totals) << QString() << 0ull << 0ull << StreamText::Totals(0, 0);
    // Paying the largest total exactly leaves a change of 0, so the longest numbers are rendered
    // without an overflow in the subtraction.
    QTest::newRow("largest totals") << int(StreamFormat::Totals) << QString() << ULLONG_MAX << ULLONG_MAX
                                    << StreamText::Totals(ULLONG_MAX, ULLONG_MAX);
}

void tst_StreamFormat::tilvaraIsBuiltIn()
{
    QFETCH(int, text);
    QFETCH(QString, name);
    QFETCH(qulonglong, first);
    QFETCH(qulonglong, second);
    QFETCH(QString, builtIn);

    const auto format = Shipped("tilvara");
    QVERIFY(format);
    StreamFormat::Values values;
    values.strName = name;
    // Sets just the fields the text can show. The rest of the values keep their defaults.
    if (text == StreamFormat::Item || text == StreamFormat::Delete) {
        values.Qty = first;
        values.Price = int(second);
        values.Amount = LineTotal(first, int(second));
    } else {
        values.Total = first;
        values.Paid = second;
        // For the cancel row this is 0 - 15, which wraps around as unsigned arithmetic. It does
        // not show, since the cancel template has no change field.
        values.Change = second - first;
    }
    QCOMPARE(format->Render(StreamFormat::Text(text), values).toUtf8(), builtIn.toUtf8());
}

void tst_StreamFormat::fields_data()
{
    QTest::addColumn<QByteArray>("item");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("every field of a line") << QByteArray("{row}:{name}:{qty}:{price}:{amount}:{lane}:{sale}")
                                           << QByteArray("3:Iced Tea:4:25:100:7:12");
    // Widths pad with blanks: 100 in 6 gets three on the left, and 4 centred in 5 gets two on each
    // side.
    QTest::newRow("left, right, centre") << QByteArray("[{name:<10}|{amount:>6}|{qty:^5}|{price:^4}]")
                                         << QByteArray("[Iced Tea  |   100|  4  | 25 ]");
    // The character before the alignment sign is the fill. Iced Tea has 8 characters and gets four
    // dots to reach 12, and 100 gets five zeros to reach 8.
    QTest::newRow("fill") << QByteArray("{name:.<12}{amount:0>8}") << QByteArray("Iced Tea....00000100");
    // A width is a minimum: a longer value is not cut, so no digit of an amount is lost.
    QTest::newRow("value wider than its width is whole") << QByteArray("{name:>3}|{amount:<1}")
                                                         << QByteArray("Iced Tea|100");
    // The size 8 is given because the expected text contains a zero byte, at which a plain C
    // string would end. The doubled backslashes are C++ spelling: the template itself holds \t,
    // \x1B and so on.
    QTest::newRow("escapes") << QByteArray("a\\tb\\r\\nc\\x1B\\x00\\x7f\\\\\\{\\}") << QByteArray("a\tb\r\nc\x1b\0", 8) + "\x7f\\{}";
    QTest::newRow("blanks around are not kept") << QByteArray("   x  ") << QByteArray("x");
    QTest::newRow("a blank kept by its escape") << QByteArray("\\x20x\\x20") << QByteArray(" x ");
    QTest::newRow("time, default") << QByteArray("{time}") << QByteArray("2026-12-31T09:04:05");
    // With the fixed clock of the test, %L gives the milliseconds as 078, %j the day of the year
    // (365, as 2026 is no leap year) and %z the offset of 90 minutes as +0130.
    QTest::newRow("time, pattern") << QByteArray("{time %d/%m/%y %H.%M.%S.%L %j %z %%}")
                                   << QByteArray("31/12/26 09.04.05.078 365 +0130 %");
    // %s counts seconds in UTC: 09:04:05 at +01:30 is 07:34:05 UTC. Using the local time as if it
    // were UTC would be 5400 too high.
    QTest::newRow("time, F T s") << QByteArray("{time %F %T %s}") << QByteArray("2026-12-31 09:04:05 1798702445");
    // The width stands before the blank and the pattern after it. The five characters 09:04 are
    // padded to 10.
    QTest::newRow("time, aligned") << QByteArray("[{time:>10 %H:%M}]") << QByteArray("[     09:04]");
    // The json form escapes the quotes, the backslash and the tab of the name, but adds no quotes
    // around it. Those come from the template.
    QTest::newRow("json") << QByteArray("\\{\"n\":\"{name:json}\"\\}") << QByteArray("{\"n\":\"Say \\\"hi\\\"\\\\\\t\"}");
    QTest::newRow("empty template") << QByteArray("") << QByteArray();
    // The argument spans three lines of the file. Each += appends to the item template, and the
    // blanks before the exclamation mark are dropped as they are after a plain =.
    QTest::newRow("added to") << QByteArray("{qty}\nitem += x{amount}\nitem +=  !") << QByteArray("4x100!");
}

void tst_StreamFormat::fields()
{
    QFETCH(QByteArray, item);
    QFETCH(QByteArray, bytes);

    QString strError;
    const auto format = StreamFormat::Parse(QStringLiteral("f.fmt"), WithItem(item), strError);
    QVERIFY2(format, qPrintable(strError));
    StreamFormat::Values values;
    // The json row needs a name with characters to escape. currentDataTag() returns a C string,
    // and the QByteArray on the right makes this a comparison of contents, not of pointers.
    values.strName = QString::fromUtf8(QTest::currentDataTag() == QByteArray("json") ? "Say \"hi\"\\\t" : "Iced Tea");
    values.Qty = 4;
    values.Price = 25;
    values.Amount = 100;
    values.Row = 3;
    values.Lane = 7;
    values.Sale = 12;
    // A fixed offset from UTC keeps the expected times the same in whatever time zone the test
    // runs.
    const QDateTime now(QDate(2026, 12, 31), QTime(9, 4, 5, 78), Qt::OffsetFromUTC, 90 * 60);
    // ShowsTime() must be true for exactly those templates that contain a time field, in its
    // plain, aligned or patterned form.
    QCOMPARE(format->ShowsTime(StreamFormat::Item), item.contains("{time"));
    QCOMPARE(format->Render(StreamFormat::Item, values, now).toUtf8(), bytes);
}

void tst_StreamFormat::refused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason"); // after "f.fmt:"

    const QByteArray four = "start = S\ndelete = D\ncancel = C\ntotals = T\n";
    QTest::newRow("not an assignment") << QByteArray("start S\n") << "1: 'start S' is not TEXT = TEMPLATE";
    QTest::newRow("unknown text")
        << QByteArray("# a comment\nfinish = F\n") << "2: no text 'finish' (the texts are start, item, delete, cancel and totals)";
    QTest::newRow("given twice") << four + "start = again\n"
                                 << "5: the start template is given already, on line 1 (add to it with 'start +=')";
    QTest::newRow("added before given") << QByteArray("item += x\n")
                                        << "1: 'item +=' adds to a template that is not given yet (give it with 'item =')";
    QTest::newRow("missing template")
        << four << "4: no item template (the file must give start, item, delete, cancel and totals)";
    QTest::newRow("empty file")
        << QByteArray() << "1: no start template (the file must give start, item, delete, cancel and totals)";
    QTest::newRow("unknown field") << four + "item = {nam}\n"
                                   << "5: no field '{nam}' (the fields are name, qty, price, amount, total, paid, change, "
                                      "row, lane, sale, time)";
    // This file also lacks four templates, yet the bad field is what gets reported: errors within
    // a line come before the check that the file is complete.
    QTest::newRow("field of another text") << QByteArray("start = {name}\n")
                                           << "1: the start template has no field 'name' (it has lane, sale, time)";
    QTest::newRow("paid on a line") << four + "item = {paid}\n"
                                    << "5: the item template has no field 'paid' (it has name, qty, price, amount, row, "
                                       "lane, sale, time)";
    QTest::newRow("change on cancel") << QByteArray("cancel = {change}\n")
                                      << "1: the cancel template has no field 'change' (it has total, lane, sale, time)";
    QTest::newRow("unclosed field") << four + "item = {name\n" << "5: a '{' with no '}' after it (write \\{ for one)";
    QTest::newRow("lone closing brace") << four + "item = a}\n" << "5: a '}' with no '{' before it (write \\} for one)";
    // Builds the expected message for a bad form. The marker %1 stands in it twice, and one arg()
    // call replaces both.
    const auto alignment = [](const char *form) {
        return QStringLiteral("5: '%1' in '{name:%1}' is neither json nor [FILL]ALIGN WIDTH, as in '>8' (ALIGN is <, > "
                              "or ^; WIDTH from 1 to 999)")
            .arg(QLatin1String(form));
    };
    QTest::newRow("bad alignment") << four + "item = {name:20}\n" << alignment("20");
    QTest::newRow("width zero") << four + "item = {name:<0}\n" << alignment("<0");
    QTest::newRow("width past 999") << four + "item = {name:<1000}\n" << alignment("<1000");
    QTest::newRow("pattern on a number") << four + "item = {qty %H}\n"
                                         << "5: only {time} takes a pattern after a blank, not '{qty %H}'";
    // Both values go into one arg() call, which replaces the markers in a single pass, so percent
    // signs inside the values are not taken for markers. Signs such as %Y in the message stay, as
    // a marker needs a digit.
    const auto timeField = [](const char *field, const char *inside) {
        return QStringLiteral("5: '%1' in '{%2}' is not a time field (they are %Y %m %d %H %M %S %L %y %j %F %T %s %z "
                              "and %%)")
            .arg(QLatin1String(field), QLatin1String(inside));
    };
    QTest::newRow("unknown time field") << four + "item = {time %H:%q}\n" << timeField("%q", "time %H:%q");
    // The closing brace ends the field, so the percent sign before it has no letter and is
    // reported alone.
    QTest::newRow("time pattern ends in %") << four + "item = {time %H%}\n" << timeField("%", "time %H%");
    QTest::newRow("empty time pattern") << four + "item = {time }\n" << "5: '{time }' has an empty pattern after its blank";
    QTest::newRow("unknown escape") << four + "item = \\q\n"
                                    << "5: '\\q' is no escape (they are \\t, \\n, \\r, \\xHH, \\\\, \\{ and \\})";
    QTest::newRow("short hex escape") << four + "item = \\x4\n" << "5: '\\x4' is not \\x and two hexadecimal digits";
    // Two proper hexadecimal digits, but past the ASCII range: a lone byte C3 would break the
    // UTF-8 of the stream.
    QTest::newRow("byte past 7F") << four + "item = \\xC3\n"
                                  << "5: '\\xC3' is past \\x7F; the stream is UTF-8 text, so write the character itself";
    QTest::newRow("backslash at the end") << four + "item = a\\\n" << "5: a '\\' ends the template (write \\\\ for one)";
    // In UTF-8 the byte E9 opens a sequence of three bytes, but a newline follows it here.
    QTest::newRow("not UTF-8") << four + "item = caf\xe9\n" << "5: the line is not UTF-8 text";
}

void tst_StreamFormat::refused()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);

    QString strError;
    // Parse() returns null for a bad file and leaves the reason in strError.
    QVERIFY(!StreamFormat::Parse(QStringLiteral("f.fmt"), file, strError));
    QCOMPARE(strError, QStringLiteral("f.fmt:") + reason);
}

// Creates the application object whose event loop the socket test relies on while it waits for a
// client and its bytes.
QTEST_MAIN(tst_StreamFormat)
#include "tst_streamformat.moc"
