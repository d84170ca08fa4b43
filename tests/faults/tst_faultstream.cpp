#include "faults/FaultPlan.h"
#include "faults/FaultRules.h"
#include "faults/FaultStream.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <map>

Q_DECLARE_METATYPE(FaultSettings)
Q_DECLARE_METATYPE(FaultOutput)
Q_DECLARE_METATYPE(FaultKind)
Q_DECLARE_METATYPE(FaultRecord)

// The faults of one client's stream: each kind does what it says to exactly
// the bytes its record names, the same seed gives the same faults, and with
// faults off a write goes as it is.
class tst_FaultStream : public QObject
{
    Q_OBJECT
private slots:
    void off_data();
    void off();
    void eachKind_data();
    void eachKind();
    void allKindsTogether_data();
    void allKindsTogether();
    void splitKeepsTheBytes();
    void reproducible_data();
    void reproducible();
    void kindsDoNotMoveEachOther();
    void fixedBySeed();
    void recordFields_data();
    void recordFields();
};

namespace {

const QString Client = QStringLiteral("127.0.0.1:40000");

// The worked example: a sale of three items, one deleted, paid with 1000.
QList<QByteArray> Sale(bool blCrLf = false)
{
    QList<QByteArray> writes = {"Tavro Transaction Start\n",
                                "Coffee x 2\t\t\t\t$10\n",
                                "Sandwich x 1\t\t\t\t$8\n",
                                "Apple Pie x 1\t\t\t\t$90\n",
                                "(Delete) Sandwich x 1\t\t\t\t$8\n",
                                "\nTotal:\t\t$100\nPaid:\t\t$1000\nBalance:\t\t$900\n\nTransaction Finish\n"};
    if (blCrLf) {
        for (QByteArray &write : writes)
            write.replace("\n", "\r\n");
    }
    return writes;
}

QList<QByteArray> Sales(int Count, bool blCrLf = false)
{
    QList<QByteArray> writes;
    for (int i = 0; i < Count; ++i)
        writes += Sale(blCrLf);
    return writes;
}

FaultSettings Settings(const char *list, quint64 Seed = 42)
{
    FaultSettings settings;
    settings.Seed = Seed;
    const QString reason = ParseFaultRules(QLatin1String(list), settings.rules);
    if (!reason.isEmpty())
        qFatal("a bad list of faults in the test: %s", qPrintable(reason));
    return settings;
}

QVector<FaultPlan> Run(FaultStream &stream, const QList<QByteArray> &writes)
{
    QVector<FaultPlan> plans;
    for (const QByteArray &write : writes)
        plans.append(stream.Plan(write));
    return plans;
}

QVector<FaultPlan> Run(const FaultSettings &settings, const QList<QByteArray> &writes,
                       FaultOutput output = FaultOutput::Tcp, int Ordinal = 0)
{
    FaultStream stream(settings, output, Ordinal, Client);
    return Run(stream, writes);
}

QByteArray Joined(const FaultPlan &plan)
{
    QByteArray joined;
    for (const FaultPiece &piece : plan.pieces)
        joined += piece.bytes;
    return joined;
}

QString Describe(const FaultRecord &record)
{
    return QStringLiteral("%1 [%2,%3) %4ms")
        .arg(QLatin1String(FaultKindName(record.kind)))
        .arg(record.Begin)
        .arg(record.End)
        .arg(record.TimeMs);
}

// Checks one plan against the clean write from first principles: the bytes
// that should reach the client are made from the clean write and the
// records alone, and must be what the pieces hold. Returns what is wrong, or
// an empty text; counts the records of each kind.
QString Check(const QByteArray &write, qint64 Base, const FaultPlan &plan, std::map<FaultKind, int> &counts)
{
    const qint64 end = Base + write.size();
    std::map<FaultKind, std::vector<const FaultRecord *>> byKind;
    qint64 previous = Base;
    for (const FaultRecord &record : plan.records) {
        if (record.output != FaultOutput::Tcp || record.strClient != Client)
            return QStringLiteral("record of another client: ") + Describe(record);
        if (record.Begin < previous || record.End < record.Begin || record.End > end)
            return QStringLiteral("record out of order or outside [%1,%2): ").arg(Base).arg(end) + Describe(record);
        previous = record.Begin;
        byKind[record.kind].push_back(&record);
        ++counts[record.kind];
    }
    const auto one = [&](FaultKind kind) -> const FaultRecord * {
        return byKind[kind].empty() ? nullptr : byKind[kind].front();
    };
    for (const FaultKind kind : {FaultKind::Delay, FaultKind::Stall, FaultKind::Reset, FaultKind::Duplicate,
                                 FaultKind::Drop, FaultKind::Garble, FaultKind::LineEnd}) {
        if (byKind[kind].size() > 1)
            return QStringLiteral("more than one %1 in a write").arg(QLatin1String(FaultKindName(kind)));
    }
    for (const FaultKind kind : {FaultKind::Split, FaultKind::Stall, FaultKind::Reset}) {
        for (const FaultRecord *record : byKind[kind]) {
            if (record->Begin != record->End)
                return QStringLiteral("a point with a length: ") + Describe(*record);
        }
    }

    // What reaches the client: up to the reset, if any.
    const FaultRecord *reset = one(FaultKind::Reset);
    if (plan.blReset != (reset != nullptr))
        return QStringLiteral("reset and its record disagree");
    const int sent = reset ? int(reset->Begin - Base) : int(write.size());
    if (reset && sent == 0)
        return QStringLiteral("a reset before the write's first byte");

    const auto at = [&](const FaultRecord *record) { return record ? int(record->Begin - Base) : -1; };
    const FaultRecord *drop = one(FaultKind::Drop);
    const FaultRecord *duplicate = one(FaultKind::Duplicate);
    const FaultRecord *lineEnd = one(FaultKind::LineEnd);
    const FaultRecord *garble = one(FaultKind::Garble);
    QByteArray expected;
    QVector<int> garbled;
    bool dropSeen = !drop, duplicateSeen = !duplicate, lineEndSeen = !lineEnd, garbleSeen = !garble;
    int begin = 0;
    while (begin < sent) {
        int lineEnd_ = write.indexOf('\n', begin);
        const int stop = lineEnd_ < 0 ? int(write.size()) : lineEnd_ + 1;
        if (stop > sent) {
            // Cut by the reset: only a garbled byte before it shows.
            if (at(garble) >= begin && at(garble) < sent) {
                garbled << int(expected.size()) + at(garble) - begin;
                garbleSeen = true;
            }
            expected += write.mid(begin, sent - begin);
            break;
        }
        QByteArray line = write.mid(begin, stop - begin);
        const bool crlf = line.endsWith("\r\n");
        if (at(drop) == begin) {
            if (drop->End - Base != stop)
                return QStringLiteral("a drop of less or more than a line: ") + Describe(*drop);
            dropSeen = true;
            begin = stop;
            continue;
        }
        if (at(lineEnd) >= begin && at(lineEnd) < stop) {
            if (lineEnd->End - Base != stop || at(lineEnd) != stop - (crlf ? 2 : 1))
                return QStringLiteral("a line-end that is not the line's end: ") + Describe(*lineEnd);
            line.chop(crlf ? 2 : 1);
            line += crlf ? "\n" : "\r\n";
            lineEndSeen = true;
        }
        if (at(garble) >= begin && at(garble) < stop) {
            if (garble->End != garble->Begin + 1)
                return QStringLiteral("a garble of more than a byte: ") + Describe(*garble);
            if (at(garble) >= stop - (crlf ? 2 : 1) && lineEnd_ >= 0)
                return QStringLiteral("a garble of a line end: ") + Describe(*garble);
            garbled << int(expected.size()) + at(garble) - begin;
            garbleSeen = true;
        }
        expected += line;
        if (at(duplicate) == begin) {
            if (duplicate->End - Base != stop)
                return QStringLiteral("a duplicate of less or more than a line: ") + Describe(*duplicate);
            // The line goes out twice as it is, garbled or not.
            if (garbleSeen && garble && at(garble) >= begin && at(garble) < stop)
                garbled << garbled.last() + int(line.size());
            expected += line;
            duplicateSeen = true;
        }
        begin = stop;
    }
    if (!dropSeen || !duplicateSeen || !lineEndSeen || !garbleSeen)
        return QStringLiteral("a line fault that is not at a line of what was sent");

    const QByteArray joined = Joined(plan);
    if (joined.size() != expected.size())
        return QStringLiteral("sent %1, expected %2").arg(QString::fromLatin1(joined.toPercentEncoding()),
                                                          QString::fromLatin1(expected.toPercentEncoding()));
    for (int i = 0; i < joined.size(); ++i) {
        const bool same = joined[i] == expected[i];
        if (same == garbled.contains(i))
            return QStringLiteral("byte %1 %2").arg(i).arg(same ? "not garbled" : "changed without a record");
    }

    // The pieces: cut where the splits say (without line faults the cuts are
    // at the same offsets in what is sent), held as the delay says.
    const auto splits = byKind[FaultKind::Split];
    if (!plan.pieces.isEmpty() && plan.pieces.size() != int(splits.size()) + 1)
        return QStringLiteral("%1 pieces for %2 splits").arg(plan.pieces.size()).arg(splits.size());
    const bool lineFaults = drop || duplicate || lineEnd;
    int cut = 0;
    for (int i = 0; i < plan.pieces.size(); ++i) {
        if (plan.pieces[i].bytes.isEmpty() && !write.isEmpty())
            return QStringLiteral("an empty piece");
        if (i > 0 && !lineFaults && splits[size_t(i - 1)]->Begin - Base != cut)
            return QStringLiteral("a cut at %1, its record at %2").arg(Base + cut).arg(splits[size_t(i - 1)]->Begin);
        const FaultRecord *delay = one(FaultKind::Delay);
        const int held = i > 0 ? FaultStream::SplitGapMs : delay ? delay->TimeMs : 0;
        if (plan.pieces[i].DelayMs != held)
            return QStringLiteral("piece %1 held %2 ms, not %3").arg(i).arg(plan.pieces[i].DelayMs).arg(held);
        cut += int(plan.pieces[i].bytes.size());
    }
    if (const FaultRecord *delay = one(FaultKind::Delay)) {
        if (delay->Begin != Base || delay->End != end)
            return QStringLiteral("a delay that is not the whole write: ") + Describe(*delay);
    }
    const FaultRecord *stall = one(FaultKind::Stall);
    if (stall && (reset || stall->Begin != end))
        return QStringLiteral("a stall not at the write's end: ") + Describe(*stall);
    if (plan.StallMs != (stall ? stall->TimeMs : 0))
        return QStringLiteral("stalled %1 ms against its record").arg(plan.StallMs);
    return {};
}

// Runs the writes through one client's stream and checks every plan;
// gives the counts of each write's records, or says what is wrong.
QString CheckAll(const QString &strSpec, const QList<QByteArray> &writes, QVector<std::map<FaultKind, int>> &counts)
{
    FaultStream stream(Settings(strSpec.toLatin1().constData()), FaultOutput::Tcp, 0, Client);
    qint64 base = 0;
    for (int i = 0; i < writes.size(); ++i) {
        counts.append(std::map<FaultKind, int>());
        const QString wrong = Check(writes[i], base, stream.Plan(writes[i]), counts.last());
        if (!wrong.isEmpty())
            return QStringLiteral("write %1: ").arg(i) + wrong;
        base += writes[i].size();
    }
    if (stream.Offset() != base)
        return QStringLiteral("the stream counts %1 bytes of %2").arg(stream.Offset()).arg(base);
    return {};
}

} // namespace

void tst_FaultStream::off_data()
{
    QTest::addColumn<FaultSettings>("settings");
    QTest::addColumn<FaultOutput>("output");
    QTest::addColumn<bool>("blSwitchedOff");

    QTest::newRow("no faults given") << FaultSettings() << FaultOutput::Tcp << false;
    FaultSettings elsewhere = Settings("split=1,drop=1");
    QVERIFY(ParseFaultOutputs(QStringLiteral("udp"), elsewhere.outputs).isEmpty());
    QTest::newRow("output not named") << elsewhere << FaultOutput::Tcp << false;
    QTest::newRow("switched off") << Settings("split=1,drop=1,delay=1:1s") << FaultOutput::Tcp << true;
    QTest::newRow("reset on datagrams") << Settings("reset=1") << FaultOutput::Udp << false;
    QTest::newRow("reset on a serial line") << Settings("reset=1") << FaultOutput::Serial << false;
}

void tst_FaultStream::off()
{
    QFETCH(FaultSettings, settings);
    QFETCH(FaultOutput, output);
    QFETCH(bool, blSwitchedOff);

    FaultStream stream(settings, output, 0, Client);
    if (blSwitchedOff)
        stream.SetActive(false);
    QVERIFY(!stream.IsActive());
    qint64 offset = 0;
    for (const QByteArray &write : Sale()) {
        const FaultPlan plan = stream.Plan(write);
        QVERIFY(plan == (FaultPlan{{{write, 0}}, 0, false, {}}));
        QVERIFY2(plan.pieces.first().bytes.isSharedWith(write), "the write itself, not a copy");
        offset += write.size();
        QCOMPARE(stream.Offset(), offset);
    }
    QCOMPARE(offset, qint64(172));
}

void tst_FaultStream::eachKind_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("blCrLf");
    // The kind each write of the sale gets once at least.
    QTest::addColumn<FaultKind>("kind");

    QTest::newRow("split") << "split=1" << false << FaultKind::Split;
    QTest::newRow("delay") << "delay=1:300ms" << false << FaultKind::Delay;
    QTest::newRow("stall") << "stall=1:2s" << false << FaultKind::Stall;
    QTest::newRow("reset") << "reset=1" << false << FaultKind::Reset;
    QTest::newRow("duplicate") << "duplicate=1" << false << FaultKind::Duplicate;
    QTest::newRow("drop") << "drop=1" << false << FaultKind::Drop;
    QTest::newRow("garble") << "garble=1" << false << FaultKind::Garble;
    QTest::newRow("garble, CR LF") << "garble=1" << true << FaultKind::Garble;
    QTest::newRow("line-end") << "line-end=1" << false << FaultKind::LineEnd;
    QTest::newRow("line-end, CR LF") << "line-end=1" << true << FaultKind::LineEnd;
}

void tst_FaultStream::eachKind()
{
    QFETCH(QString, list);
    QFETCH(bool, blCrLf);
    QFETCH(FaultKind, kind);

    // Many sales, so that every line and byte position comes up.
    const QList<QByteArray> writes = Sales(50, blCrLf);
    QVector<std::map<FaultKind, int>> counts;
    const QString wrong = CheckAll(list, writes, counts);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    for (int i = 0; i < counts.size(); ++i)
        QVERIFY2(counts[i].size() == 1 && counts[i].count(kind),
                 qPrintable(QStringLiteral("write %1: at rate 1 every write gets it, and nothing else").arg(i)));

    // The one-line writes leave no choice of line: what they become is known.
    const QByteArray start = writes[0];
    const QByteArray first = Joined(Run(Settings(list.toLatin1().constData()), {start}).first());
    if (kind == FaultKind::Drop)
        QCOMPARE(first, QByteArray());
    if (kind == FaultKind::Duplicate)
        QCOMPARE(first, start + start);
    if (kind == FaultKind::LineEnd)
        QCOMPARE(first, QByteArray(blCrLf ? "Tavro Transaction Start\n" : "Tavro Transaction Start\r\n"));
}

void tst_FaultStream::allKindsTogether_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("blCrLf");
    // The kinds that must come up; a reset on every write leaves no stall.
    QTest::addColumn<QString>("kinds");

    QTest::newRow("every kind, always") << "split=1,delay=1:300ms,stall=1:2s,reset=1,duplicate=1,drop=1,garble=1,line-end=1"
                                        << false << "split delay reset duplicate drop garble line-end";
    QTest::newRow("line faults, always, CR LF") << "split=1,duplicate=1,drop=1,garble=1,line-end=1" << true
                                                << "split duplicate drop garble line-end";
    QTest::newRow("every kind, now and then")
        << "split=0.5,delay=0.3:300ms,stall=0.2:2s,reset=0.1,duplicate=0.4,drop=0.4,garble=0.5,line-end=0.5" << false
        << "split delay stall reset duplicate drop garble line-end";
}

void tst_FaultStream::allKindsTogether()
{
    QFETCH(QString, list);
    QFETCH(bool, blCrLf);
    QFETCH(QString, kinds);

    // Faults on the same write, or the same line, must still say exactly
    // what reached the client.
    QList<QByteArray> writes = Sales(200, blCrLf);
    writes << "" << "no line end" << "x" << "\n" << "\r\n";
    QVector<std::map<FaultKind, int>> counts;
    const QString wrong = CheckAll(list, writes, counts);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    std::map<FaultKind, int> all;
    for (const auto &here : counts) {
        for (const auto &count : here)
            all[count.first] += count.second;
    }
    QStringList seen;
    for (const auto &count : all)
        seen << QLatin1String(FaultKindName(count.first));
    QCOMPARE(seen.join(QLatin1Char(' ')), kinds);
}

void tst_FaultStream::splitKeepsTheBytes()
{
    const QList<QByteArray> writes = Sales(3);
    const QVector<FaultPlan> plans = Run(Settings("split=0.5"), writes);
    QByteArray clean, joined;
    int splitWrites = 0;
    for (int i = 0; i < writes.size(); ++i) {
        clean += writes[i];
        joined += Joined(plans[i]);
        QVERIFY(!plans[i].blReset && plans[i].StallMs == 0);
        if (plans[i].pieces.size() > 1)
            ++splitWrites;
        QCOMPARE(plans[i].records.size(), plans[i].pieces.size() - 1);
    }
    QCOMPARE(joined, clean);
    QVERIFY2(splitWrites > 0 && splitWrites < writes.size(), "at rate 0.5 some writes are split and some not");
}

void tst_FaultStream::reproducible_data()
{
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<FaultOutput>("output");
    QTest::addColumn<int>("ordinal");
    QTest::addColumn<bool>("blSame");

    QTest::newRow("same seed, output and client") << quint64(42) << FaultOutput::Tcp << 3 << true;
    QTest::newRow("another seed") << quint64(43) << FaultOutput::Tcp << 3 << false;
    QTest::newRow("another client") << quint64(42) << FaultOutput::Tcp << 4 << false;
    QTest::newRow("another output") << quint64(42) << FaultOutput::Connect << 3 << false;
}

void tst_FaultStream::reproducible()
{
    QFETCH(quint64, seed);
    QFETCH(FaultOutput, output);
    QFETCH(int, ordinal);
    QFETCH(bool, blSame);

    const char *every = "split=0.3,delay=0.2:300ms,stall=0.05:2s,reset=0.02,duplicate=0.1,drop=0.1,garble=0.1,line-end=0.1";
    const QList<QByteArray> writes = Sales(20);
    const QVector<FaultPlan> first = Run(Settings(every), writes, FaultOutput::Tcp, 3);

    // Other clients and outputs taking writes between its writes do not
    // change what one client gets.
    FaultStream stream(Settings(every, seed), output, ordinal, Client);
    FaultStream other(Settings(every), FaultOutput::Tcp, 2, Client);
    FaultStream target(Settings(every), FaultOutput::Udp, 3, Client);
    QVector<FaultPlan> second;
    for (const QByteArray &write : writes) {
        other.Plan(write + write);
        target.Plan(write);
        FaultPlan plan = stream.Plan(write);
        for (FaultRecord &record : plan.records)
            record.output = FaultOutput::Tcp;
        second.append(plan);
    }
    QCOMPARE(first == second, blSame);
}

void tst_FaultStream::kindsDoNotMoveEachOther()
{
    // Kinds that keep every byte where it was: the splits stay put when they
    // are added.
    const QList<QByteArray> writes = Sales(10);
    const auto splits = [&](const char *list) {
        QVector<qint64> cuts;
        for (const FaultPlan &plan : Run(Settings(list), writes)) {
            for (const FaultRecord &record : plan.records) {
                if (record.kind == FaultKind::Split)
                    cuts << record.Begin;
            }
        }
        return cuts;
    };
    const QVector<qint64> alone = splits("split=0.4");
    QVERIFY(!alone.isEmpty());
    QCOMPARE(splits("split=0.4,delay=0.5:1s,stall=0.5:1s,garble=1"), alone);
}

void tst_FaultStream::fixedBySeed()
{
    // What a seed gives is fixed for good, so that a fault seen once can be
    // made again by a later build on any machine: the records, and a digest
    // of the pieces with their holds, the stalls and the resets.
    const QVector<FaultPlan> plans = Run(
        Settings("split=0.3,delay=0.2:300ms,stall=0.1:2s,reset=0.05,duplicate=0.2,drop=0.2,garble=0.3,line-end=0.2", 2026),
        Sales(2));
    QStringList records;
    QCryptographicHash digest(QCryptographicHash::Sha1);
    for (const FaultPlan &plan : plans) {
        for (const FaultRecord &record : plan.records)
            records << Describe(record);
        for (const FaultPiece &piece : plan.pieces)
            digest.addData(piece.bytes.toHex() + ' ' + QByteArray::number(piece.DelayMs) + ' ');
        digest.addData(QByteArray::number(plan.StallMs) + (plan.blReset ? " reset\n" : "\n"));
    }
    QCOMPARE(records.join(QStringLiteral(", ")),
             QStringLiteral("duplicate [0,24) 0ms, delay [0,24) 300ms, split [4,4) 0ms, split [12,12) 0ms, stall [24,24) 2000ms, garble [59,60) 0ms, split [90,90) 0ms, delay [110,172) 300ms, drop [124,137) 0ms, reset [181,181) 0ms, delay [196,214) 300ms, split [204,204) 0ms, drop [214,233) 0ms, duplicate [233,254) 0ms, duplicate [282,283) 0ms"));
    QCOMPARE(digest.result().toHex(), QByteArray("52a9465058a502c914b5ea887c180d03ab349f35"));
}

void tst_FaultStream::recordFields_data()
{
    QTest::addColumn<FaultRecord>("record");
    QTest::addColumn<QByteArray>("fields");

    QTest::newRow("split, a point")
        << FaultRecord{FaultKind::Split, FaultOutput::Tcp, Client, 30, 30, 0}
        << QByteArray(R"("event":"fault","kind":"split","output":"tcp","client":"127.0.0.1:40000","begin":30,"end":30)");
    QTest::newRow("delay, with its time")
        << FaultRecord{FaultKind::Delay, FaultOutput::Connect, QStringLiteral("--connect 10.0.0.5:9000"), 24, 43, 300}
        << QByteArray(R"("event":"fault","kind":"delay","output":"connect","client":"--connect 10.0.0.5:9000","begin":24,"end":43,"param":300})").chopped(1);
    QTest::newRow("line-end, a name to escape")
        << FaultRecord{FaultKind::LineEnd, FaultOutput::Serial, QString::fromUtf8("a\"b\\c\xc3\xa9"), 5, 7, 0}
        << QByteArray("\"event\":\"fault\",\"kind\":\"line-end\",\"output\":\"serial\",\"client\":\"a\\\"b\\\\c\xc3\xa9\",\"begin\":5,\"end\":7");
}

void tst_FaultStream::recordFields()
{
    QFETCH(FaultRecord, record);
    QFETCH(QByteArray, fields);

    QCOMPARE(FaultRecordFields(record), fields);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("{" + fields + "}", &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(document.object().value(QStringLiteral("client")).toString(), record.strClient);
}

QTEST_GUILESS_MAIN(tst_FaultStream)
#include "tst_faultstream.moc"
