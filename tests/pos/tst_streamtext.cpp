/*
 * Checks the wording, tabs and line ends of the stream's texts by comparing their UTF-8 bytes with
 * literals. Qt Test runs texts() once for each row that texts_data() adds, so a new text needs
 * only a row.
 */
#include "pos/StreamText.h"

#include <QtTest>

#include <climits>

// Every text of the stream, byte for byte, as a client receives it.
class tst_StreamText : public QObject
{
    Q_OBJECT
private slots:
    void texts_data();
    void texts();
};

void tst_StreamText::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("start") << StreamText::StartLine() << QByteArray("Tavro Transaction Start\n");
    QTest::newRow("cancel") << StreamText::CancelLine() << QByteArray("=== CANCEL ===\n");
    // The amount is quantity times unit price: 2 x 5 gives $10.
    QTest::newRow("item") << StreamText::ItemLine("Coffee", 2, 5) << QByteArray("Coffee x 2\t\t\t\t$10\n");
    QTest::newRow("quantity 1 written") << StreamText::ItemLine("Apple Pie", 1, 90)
                                        << QByteArray("Apple Pie x 1\t\t\t\t$90\n");
    QTest::newRow("no separators") << StreamText::ItemLine("Fried Chicken", 1000, 6)
                                   << QByteArray("Fried Chicken x 1000\t\t\t\t$6000\n");
    // Chained QString::arg() calls that put the name in first would then replace its %1 and %2.
    QTest::newRow("markers in name") << StreamText::ItemLine("50%2 off %1", 1, 5)
                                     << QByteArray("50%2 off %1 x 1\t\t\t\t$5\n");
    // The literal is split because \xa9 followed directly by "e" would be read as one longer hex
    // escape.
    QTest::newRow("non-ASCII") << StreamText::ItemLine(QString::fromUtf8("Crème brûlée"), 2, 7)
                               << QByteArray("Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e x 2\t\t\t\t$14\n");
    // 204963823041217240 x 90 is 15 below ULLONG_MAX, so one more piece would overflow 64 bits.
    QTest::newRow("largest line") << StreamText::ItemLine("Apple Pie", ULLONG_MAX / 90, 90)
                                  << QByteArray("Apple Pie x 204963823041217240\t\t\t\t$18446744073709551600\n");
    QTest::newRow("delete") << StreamText::DeleteLine("Sandwich", 1, 8)
                            << QByteArray("(Delete) Sandwich x 1\t\t\t\t$8\n");
    // The balance is paid minus total: 1000 - 100 = 900.
    QTest::newRow("totals") << StreamText::Totals(100, 1000)
                            << QByteArray("\nTotal:\t\t$100\nPaid:\t\t$1000\nBalance:\t\t$900\n\nTransaction Finish\n");
    QTest::newRow("totals of nothing") << StreamText::Totals(0, 0)
                                       << QByteArray("\nTotal:\t\t$0\nPaid:\t\t$0\nBalance:\t\t$0\n\nTransaction Finish\n");
}

void tst_StreamText::texts()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(text.toUtf8(), bytes);
}

QTEST_APPLESS_MAIN(tst_StreamText)
#include "tst_streamtext.moc"
