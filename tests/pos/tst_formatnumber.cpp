/*
 * Checks that FormatNumber puts a comma between groups of three digits whatever the default
 * locale, by running one comparison for each row of a table.
 */
#include "pos/FormatNumber.h"

#include <QLocale>
#include <QtTest>

#include <climits>

class tst_FormatNumber : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs this once before the rows, so the German default, which groups with dots, is in
    // force for each.
    void initTestCase();
    void format_data();
    void format();
};

void tst_FormatNumber::initTestCase()
{
    // A locale with other separators must not leak into the grouping.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
}

void tst_FormatNumber::format_data()
{
    // The column type must match both the streamed ULL literals and the type QFETCH names, or Qt
    // Test aborts.
    QTest::addColumn<qulonglong>("n");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << 0ULL << "0";
    QTest::newRow("one digit") << 7ULL << "7";
    QTest::newRow("three digits") << 999ULL << "999";
    QTest::newRow("four digits") << 1000ULL << "1,000";
    QTest::newRow("five digits") << 12345ULL << "12,345";
    QTest::newRow("six digits") << 123456ULL << "123,456";
    QTest::newRow("seven digits") << 1234567ULL << "1,234,567";
    // Inner groups keep their leading zeros: 1, 0 and 1 must come out as 1,000,001, not 1,0,1.
    QTest::newRow("inner zeros") << 1000001ULL << "1,000,001";
    QTest::newRow("keypad limit") << 1000000000000000ULL << "1,000,000,000,000,000";
    QTest::newRow("max uint64") << qulonglong(ULLONG_MAX) << "18,446,744,073,709,551,615";
}

void tst_FormatNumber::format()
{
    QFETCH(qulonglong, n);
    QFETCH(QString, expected);
    QCOMPARE(FormatNumber(n), expected);
}

QTEST_APPLESS_MAIN(tst_FormatNumber)
#include "tst_formatnumber.moc"
