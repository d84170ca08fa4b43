/*
 * Runs tables of option texts through ParseFaultRules, ParseFaultOutputs and ReadSeed. Each of
 * them hands back an empty text when it takes its input and the reason when it refuses, and fills
 * the variable it is given only when it takes it. The tables for lists hold either the result
 * written back as text or the reason behind a "REFUSED: " mark, so one column serves both
 * outcomes. Every test starts from a known value, which shows that a refusal leaves it untouched.
 */
#include "base/ValueText.h"
#include "faults/FaultRules.h"

#include <QtTest>

// The option values of faults: what is taken, and the one line that refuses
// the rest.
class tst_FaultRules : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a table with its test by name alone: list_data() fills the rows and list()
    // then runs once for each, so the two must be renamed together.
    void list_data();
    void list();
    void outputs_data();
    void outputs();
    void seed_data();
    void seed();
};

namespace {

// The rules written back as "kind=rate[:ms]", space-separated.
QString RulesText(const QVector<FaultRule> &rules)
{
    QStringList items;
    for (const FaultRule &rule : rules) {
        // A rate goes through QString::number, which keeps six significant digits and turns to an
        // exponent for small values; so 0.0000001 is expected back as 1e-07.
        QString item = QLatin1String(FaultKindName(rule.kind)) + QLatin1Char('=') + QString::number(rule.Rate);
        // The time comes back in plain milliseconds and only for the kinds that take one, so
        // stall=0.05:2s reads stall=0.05:2000 here.
        if (FaultKindTakesTime(rule.kind))
            item += QLatin1Char(':') + QString::number(rule.TimeMs);
        items << item;
    }
    return items.join(QLatin1Char(' '));
}

} // namespace

void tst_FaultRules::list_data()
{
    QTest::addColumn<QString>("list");
    // The rules, or the reason with "REFUSED: " before it.
    QTest::addColumn<QString>("expected");

    const auto good = [](const char *name, const char *list, const char *rules) {
        QTest::newRow(name) << QString::fromUtf8(list) << QString::fromUtf8(rules);
    };
    // Puts the mark before the reason, so the rows give the bare text that ParseFaultRules
    // returns.
    const auto bad = [](const char *name, const char *list, const char *reason) {
        QTest::newRow(name) << QString::fromUtf8(list) << QStringLiteral("REFUSED: ") + QString::fromUtf8(reason);
    };
    good("one kind", "split=0.1", "split=0.1");
    good("time in ms", "delay=0.2:300ms", "delay=0.2:300");
    good("time in s", "stall=0.05:2s", "stall=0.05:2000");
    good("time in s with a point", "delay=1:1.5s", "delay=1:1500");
    good("longest time", "stall=0.5:3600s", "stall=0.5:3600000");
    good("rates 0 and 1", "drop=0,garble=1", "drop=0 garble=1");
    good("rates of any number of digits", "reset=0.0000001,drop=0.5000000,garble=1.0000000",
         "reset=1e-07 drop=0.5 garble=1");
    good("rates with leading zeros", "drop=00.25,garble=001", "drop=0.25 garble=1");
    // The input is in the reverse of the expected order, so rules kept as they were written would
    // fail this row.
    good("sorted by kind", "line-end=0.5,garble=0.4,drop=0.3,duplicate=0.25,reset=0.2,stall=0.1:1s,delay=0.05:20ms,split=0.01",
         "split=0.01 delay=0.05:20 stall=0.1:1000 reset=0.2 duplicate=0.25 drop=0.3 garble=0.4 line-end=0.5");

    bad("empty", "", "empty (write KIND=RATE[:TIME], comma-separated, e.g. split=0.1,delay=0.2:300ms)");
    bad("no rate", "split", "'split' has no rate (write KIND=RATE, e.g. split=0.1)");
    bad("unknown kind", "splt=0.1",
        "unknown kind 'splt' (kinds: split, delay, stall, reset, duplicate, drop, garble, line-end)");
    // The item is not trimmed: the space stays part of the name, and the reason quotes it.
    bad("space before a kind", "split=0.1, drop=0.1",
        "unknown kind ' drop' (kinds: split, delay, stall, reset, duplicate, drop, garble, line-end)");
    bad("rate above 1", "split=1.5", "'split=1.5': the rate '1.5' is not a number from 0 to 1");
    // As a double this text rounds to exactly 1, so a check of the converted value alone would let
    // it through; the refusal has to come from the digits themselves.
    bad("rate just above 1", "split=1.00000000000000000001",
        "'split=1.00000000000000000001': the rate '1.00000000000000000001' is not a number from 0 to 1");
    bad("rate without digits before its point", "drop=.5", "'drop=.5': the rate '.5' is not a number from 0 to 1");
    bad("rate with a point and no digits after", "drop=0.", "'drop=0.': the rate '0.' is not a number from 0 to 1");
    bad("negative rate", "drop=-0.1", "'drop=-0.1': the rate '-0.1' is not a number from 0 to 1");
    bad("empty rate", "drop=", "'drop=': the rate '' is not a number from 0 to 1");
    bad("rate as a word", "drop=often", "'drop=often': the rate 'often' is not a number from 0 to 1");
    bad("rate with an exponent", "drop=1e-3", "'drop=1e-3': the rate '1e-3' is not a number from 0 to 1");
    bad("time on a kind without one", "drop=0.1:2s", "'drop=0.1:2s': drop takes no time");
    // The colon alone counts as giving a time, so the reason is that split takes none, not that
    // the time is empty.
    bad("empty time on a kind without one", "split=0.1:", "'split=0.1:': split takes no time");
    bad("delay without a time", "delay=0.2", "'delay=0.2': delay needs a time, e.g. delay=0.2:300ms");
    bad("stall without a time", "stall=0.05", "'stall=0.05': stall needs a time, e.g. stall=0.05:300ms");
    bad("time without a unit", "delay=0.2:300", "'delay=0.2:300': bad time '300' (write e.g. 500ms, 2s or 1.5s, up to 1 hour)");
    bad("time in minutes", "delay=0.2:5min", "'delay=0.2:5min': bad time '5min' (write e.g. 500ms, 2s or 1.5s, up to 1 hour)");
    bad("fraction of a ms", "delay=0.2:1.5ms", "'delay=0.2:1.5ms': bad time '1.5ms' (write e.g. 500ms, 2s or 1.5s, up to 1 hour)");
    // One second past the longest time taken, the 3600s of the "longest time" row.
    bad("time past an hour", "stall=0.1:3601s", "'stall=0.1:3601s': bad time '3601s' (write e.g. 500ms, 2s or 1.5s, up to 1 hour)");
    bad("empty time", "stall=0.1:", "'stall=0.1:': bad time '' (write e.g. 500ms, 2s or 1.5s, up to 1 hour)");
    bad("empty item", "split=0.1,,drop=0.2", "an empty item in 'split=0.1,,drop=0.2'");
    bad("trailing comma", "split=0.1,", "an empty item in 'split=0.1,'");
    bad("kind twice", "split=0.1,drop=0.2,split=0.3", "split is given twice");
}

void tst_FaultRules::list()
{
    QFETCH(QString, list);
    QFETCH(QString, expected);

    // The list starts with a rule of its own so that both outcomes show: a taken list must replace
    // it, as a garble=0.5 left behind would spoil the comparison, and a refused one must leave it
    // there.
    const QVector<FaultRule> before = {{FaultKind::Garble, 0.5, 0}};
    QVector<FaultRule> rules = before;
    const QString reason = ParseFaultRules(list, rules);
    if (expected.startsWith(QLatin1String("REFUSED: "))) {
        // The mark "REFUSED: " is 9 characters long, and the reason starts right after it.
        QCOMPARE(reason, expected.mid(9));
        QVERIFY2(rules == before, "a refused list changes nothing");
    } else {
        QCOMPARE(reason, QString());
        QCOMPARE(RulesText(rules), expected);
    }
}

void tst_FaultRules::outputs_data()
{
    QTest::addColumn<QString>("list");
    // The outputs named, or the reason with "REFUSED: " before it.
    QTest::addColumn<QString>("expected");

    const QString names = QStringLiteral("(outputs: tcp, connect, udp, serial, mqtt, events)");
    QTest::newRow("one") << "tcp" << "tcp";
    QTest::newRow("two, in any order") << "udp,connect" << "connect udp";
    QTest::newRow("all") << "events,mqtt,serial,udp,connect,tcp" << "tcp connect udp serial mqtt events";
    QTest::newRow("empty") << "" << "REFUSED: empty (name one or more of tcp, connect, udp, serial, mqtt, events)";
    QTest::newRow("unknown") << "tcp,broker" << "REFUSED: unknown output 'broker' " + names;
    QTest::newRow("upper case") << "TCP" << "REFUSED: unknown output 'TCP' " + names;
    // The nothing after the comma is looked up as a name and refused as unknown, where a list of
    // rules calls the same slip an empty item.
    QTest::newRow("trailing comma") << "tcp," << "REFUSED: unknown output '' " + names;
    QTest::newRow("twice") << "udp,tcp,udp" << "REFUSED: udp is given twice";
}

void tst_FaultRules::outputs()
{
    QFETCH(QString, list);
    QFETCH(QString, expected);

    // A fresh FaultOutputs has every output on. Taking a list must therefore also switch off what
    // it does not name: "tcp" leaves one output of six.
    FaultOutputs outputs;
    for (int i = 0; i < FaultOutputCount; ++i)
        QVERIFY2(outputs.Has(FaultOutput(i)), "every output, unless told otherwise");
    const QString reason = ParseFaultOutputs(list, outputs);
    if (expected.startsWith(QLatin1String("REFUSED: "))) {
        QCOMPARE(reason, expected.mid(9));
        QVERIFY2(outputs == FaultOutputs(), "a refused list changes nothing");
        return;
    }
    QCOMPARE(reason, QString());
    QStringList named;
    // Goes through the outputs by number, so the names come out in that fixed order however the
    // list was written: "udp,connect" gives "connect udp".
    for (int i = 0; i < FaultOutputCount; ++i) {
        if (outputs.Has(FaultOutput(i)))
            named << QLatin1String(FaultOutputName(FaultOutput(i)));
    }
    QCOMPARE(named.join(QLatin1Char(' ')), expected);
}

void tst_FaultRules::seed_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    QTest::addColumn<quint64>("seed");

    QTest::newRow("zero") << "0" << true << quint64(0);
    QTest::newRow("largest") << "18446744073709551615" << true << quint64(18446744073709551615ULL);
    // One more than the largest 64-bit value; arithmetic that wrapped round would read it as 0.
    QTest::newRow("past 64 bits") << "18446744073709551616" << false << quint64(0);
    QTest::newRow("negative") << "-1" << false << quint64(0);
    QTest::newRow("empty") << "" << false << quint64(0);
    QTest::newRow("with a space") << " 7" << false << quint64(0);
    QTest::newRow("hexadecimal") << "0x10" << false << quint64(0);
}

void tst_FaultRules::seed()
{
    QFETCH(QString, text);
    QFETCH(bool, taken);
    QFETCH(quint64, seed);

    // No row has 99 as its seed, so a refused text that still wrote something, even 0, is noticed.
    quint64 read = 99;
    const QString reason = ReadSeed(text, read);
    if (taken) {
        QCOMPARE(reason, QString());
        QCOMPARE(read, seed);
    } else {
        QCOMPARE(reason, QStringLiteral("'%1' is not a number from 0 to 18446744073709551615").arg(text));
        QCOMPARE(read, quint64(99));
    }
}

QTEST_GUILESS_MAIN(tst_FaultRules)
#include "tst_faultrules.moc"
