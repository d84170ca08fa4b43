/*
 * Plans a sample sale through FaultStream and checks what comes out. A stream takes one client's
 * writes in order and gives a FaultPlan for each: the steps to carry out (Send, Hold, Reset) and
 * the records that say which bytes of the clean stream were touched. Records count bytes from the
 * start of the stream, so checks carry a running base from write to write. Check() rebuilds the
 * expected bytes from the clean write and the records alone, and CheckAll() applies it to a whole
 * stream. Other tests compare streams with each other, by seed, client, output or grouping of the
 * writes.
 */
#include "faults/FaultPlan.h"
#include "faults/FaultRules.h"
#include "faults/FaultStream.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <map>

// Qt Test keeps table cells as QVariant, so each type used in addColumn and QFETCH must be known
// to the meta-type system.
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
    void groupingDoesNotMatter_data();
    void groupingDoesNotMatter();
    void messagesStayWhole_data();
    void messagesStayWhole();
    void recordFields_data();
    void recordFields();
};

namespace {

const QString Client = QStringLiteral("127.0.0.1:40000");

// The worked example: a sale of three items, one deleted, paid with 1000.
QList<QByteArray> Sale(bool blCrLf = false)
{
    // The writes are 24, 18, 19, 21, 28 and 62 bytes long, 172 in all, and the last one holds six
    // lines, two of them empty. off() and fixedBySeed() depend on these lengths, so a changed text
    // moves their numbers.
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

// Goes through the real parser, so tests name faults as a user would. A list it refuses ends the
// whole run at once, as a test that went on without its faults could pass for nothing.
FaultSettings Settings(const char *list, quint64 Seed = 42)
{
    FaultSettings settings;
    settings.Seed = Seed;
    const QString reason = ParseFaultRules(QLatin1String(list), settings.rules);
    if (!reason.isEmpty())
        qFatal("a bad list of faults in the test: %s", qPrintable(reason));
    return settings;
}

// The stream carries its offset and state from one write to the next, so the order of the calls is
// part of the result and the plans line up with the writes by index.
QVector<FaultPlan> Run(FaultStream &stream, const QList<QByteArray> &writes)
{
    QVector<FaultPlan> plans;
    for (const QByteArray &write : writes)
        plans.append(stream.Plan(write));
    return plans;
}

// Starts a new stream on each call, at offset 0; two calls with equal arguments therefore compare
// like with like.
QVector<FaultPlan> Run(const FaultSettings &settings, const QList<QByteArray> &writes,
                       FaultOutput output = FaultOutput::Tcp, int Ordinal = 0)
{
    FaultStream stream(settings, output, Ordinal, Client);
    return Run(stream, writes);
}

QByteArray Joined(const FaultPlan &plan)
{
    return plan.Bytes();
}

QString Describe(const FaultRecord &record)
{
    // Writes the span half open, so a point has equal ends, as in "split [4,4) 0ms". fixedBySeed()
    // compares this text literally, so its form must stay.
    return QStringLiteral("%1 [%2,%3) %4ms")
        .arg(QLatin1String(FaultKindName(record.kind)))
        .arg(record.Begin)
        .arg(record.End)
        .arg(record.TimeMs);
}

// Checks one plan against the clean write from first principles: the bytes
// that should reach the client are made from the clean write and the
// records alone, line by line, and must be what the Sends hold; each hold is
// a delay's or a stall's, in order; each split is a write of its own. Returns
// what is wrong, or an empty text; counts the records of each kind.
QString Check(const QByteArray &write, qint64 Base, const FaultPlan &plan, std::map<FaultKind, int> &counts)
{
    const qint64 end = Base + write.size();
    qint64 previous = Base;
    for (const FaultRecord &record : plan.records) {
        if (record.output != FaultOutput::Tcp || record.strClient != Client)
            return QStringLiteral("record of another client: ") + Describe(record);
        // Records may share a start, as a delay and a duplicate of one line do, but may not go
        // back. Starting from Base also refuses a record that belongs to an earlier write.
        if (record.Begin < previous || record.End < record.Begin || record.End > end)
            return QStringLiteral("record out of order or outside [%1,%2): ").arg(Base).arg(end) + Describe(record);
        previous = record.Begin;
        ++counts[record.kind];
        const bool point = record.kind == FaultKind::Split || record.kind == FaultKind::Stall
                           || record.kind == FaultKind::Reset;
        // Splits, stalls and resets fall between bytes and have no length; the other kinds must
        // cover one byte at least.
        if (point != (record.Begin == record.End))
            return QStringLiteral("a point with a length, or a span without: ") + Describe(record);
    }

    QByteArray expected;
    QVector<int> garbled;
    QVector<int> holds;
    int splits = 0;
    int resets = 0;
    int begin = 0;
    while (begin < write.size()) {
        // Cuts off the next line with its line end. A last line without one runs to the end of the
        // write and has an end of length 0.
        const int newline = write.indexOf('\n', begin);
        const int stop = newline < 0 ? int(write.size()) : newline + 1;
        // The test against begin comes first so that a write opening with a newline does not look
        // at the byte before it.
        const bool crlf = newline > begin && write[newline - 1] == '\r';
        const int endLength = newline < 0 ? 0 : crlf ? 2 : 1;
        // The records of this line: its span, or a point inside it or at its end.
        std::map<FaultKind, std::vector<const FaultRecord *>> byKind;
        for (const FaultRecord &record : plan.records) {
            const qint64 b = record.Begin - Base;
            // A point at a line's end belongs to that line, not to the next: with lines [0,24) and
            // [24,42), a stall at 24 is the first line's. A span belongs to the line its first
            // byte is in.
            const bool inside = record.Begin == record.End ? b > begin && b <= stop : b >= begin && b < stop;
            if (inside)
                byKind[record.kind].push_back(&record);
        }
        const auto one = [&](FaultKind kind) -> const FaultRecord * {
            return byKind[kind].empty() ? nullptr : byKind[kind].front();
        };
        for (const auto &kind : byKind) {
            if (kind.second.size() > (kind.first == FaultKind::Split ? size_t(FaultStream::MaxSplitCuts) : 1u))
                return QStringLiteral("%1 %2 records on the line at %3")
                    .arg(kind.second.size())
                    .arg(QLatin1String(FaultKindName(kind.first)))
                    .arg(Base + begin);
        }
        // Gives a position within the write, or -1 for no record.
        const auto at = [&](const FaultRecord *record) { return record ? int(record->Begin - Base) : -1; };
        const FaultRecord *reset = one(FaultKind::Reset);
        // A reset inside the line lets only the bytes before it out, and then sent is less than
        // stop. The checks below use this to refuse a drop, a duplicate or a line-end on a line
        // that was cut.
        const int sent = reset ? at(reset) : stop;
        QByteArray line = write.mid(begin, sent - begin);
        const FaultRecord *drop = one(FaultKind::Drop);
        const FaultRecord *lineEnd = one(FaultKind::LineEnd);
        const FaultRecord *garble = one(FaultKind::Garble);
        const FaultRecord *duplicate = one(FaultKind::Duplicate);
        if (drop && (at(drop) != begin || drop->End - Base != stop || sent < stop))
            return QStringLiteral("a drop of less or more than a line: ") + Describe(*drop);
        if (duplicate && (at(duplicate) != begin || duplicate->End - Base != stop || sent < stop || drop))
            return QStringLiteral("a duplicate of less or more than a line: ") + Describe(*duplicate);
        // The span covers just the line end: for "x" with CR LF at the start of the write it is
        // [1,3), and with LF alone [1,2).
        if (lineEnd && (lineEnd->End - Base != stop || at(lineEnd) != stop - endLength || sent < stop || drop))
            return QStringLiteral("a line-end that is not the line's end: ") + Describe(*lineEnd);
        // The garbled byte must lie before the line end and before any reset; otherwise the client
        // would never have got it, or the line would have lost its end.
        if (garble && (garble->End != garble->Begin + 1 || at(garble) >= stop - endLength || at(garble) >= sent || drop))
            return QStringLiteral("a garble not of a byte sent of the line's text: ") + Describe(*garble);
        if (drop && (one(FaultKind::Delay) || one(FaultKind::Split)))
            return QStringLiteral("a delay or a split of a dropped line");
        if (!drop) {
            // Turns one line end into the other, so the line grows or shrinks by one byte. A
            // garbled byte lies before the end, so its place within the line is not moved by this.
            if (lineEnd) {
                line.chop(endLength);
                line += crlf ? "\n" : "\r\n";
            }
            // The delay is noted before the stall further down, since the one holds the line
            // itself and the other what follows it. The steps must show the holds in this order.
            if (const FaultRecord *delay = one(FaultKind::Delay)) {
                if (at(delay) != begin || delay->End - Base != stop)
                    return QStringLiteral("a delay that is not the whole line: ") + Describe(*delay);
                holds << delay->TimeMs;
            }
            // Must come before the line is added, while the size of expected is still where the
            // line will start. Earlier lines may have been dropped, doubled or changed in length,
            // so the place in the clean write would not do.
            if (garble)
                garbled << int(expected.size()) + at(garble) - begin;
            expected += line;
            if (duplicate) {
                // The line goes out twice as it is, garbled or not.
                if (garble)
                    garbled << garbled.last() + int(line.size());
                // The copy has the same garbled byte one line length further on, counted with the
                // changed line end: a 24-byte line given CR LF puts it 25 bytes later.
                expected += line;
            }
        }
        splits += int(byKind[FaultKind::Split].size());
        if (reset) {
            ++resets;
            if (one(FaultKind::Stall))
                return QStringLiteral("a stall after a reset");
            // A client of the port is gone: nothing after it is planned.
            if (plan.records.last().Begin != reset->Begin || plan.steps.last().kind != FaultStep::Reset)
                return QStringLiteral("something planned after a reset");
            // The lines after the reset add nothing to what is expected, so bytes sent from them
            // show up as a wrong size.
            break;
        }
        if (const FaultRecord *stall = one(FaultKind::Stall)) {
            if (at(stall) != stop)
                return QStringLiteral("a stall not at the line's end: ") + Describe(*stall);
            holds << stall->TimeMs;
        }
        begin = stop;
    }

    const QByteArray joined = Joined(plan);
    // Sizes are compared first, which keeps the loop below inside both arrays. Percent-encoding
    // makes tabs and line ends visible in the message.
    if (joined.size() != expected.size())
        return QStringLiteral("sent %1, expected %2").arg(QString::fromLatin1(joined.toPercentEncoding()),
                                                          QString::fromLatin1(expected.toPercentEncoding()));
    for (int i = 0; i < joined.size(); ++i) {
        const bool same = joined[i] == expected[i];
        // Wrong in two ways at once: a byte that is the same though a record garbles it, or one
        // that differs though none does.
        if (same == garbled.contains(i))
            return QStringLiteral("byte %1 %2").arg(i).arg(same ? "not garbled" : "changed without a record");
        if (!same && (joined[i] == '\n' || joined[i] == '\r'))
            return QStringLiteral("byte %1 garbled into a line end").arg(i);
    }

    // The steps: the holds of the records in order, a reset for each, and
    // a Send of its own for each cut of a split, none of them empty.
    QVector<int> planned;
    int sends = 0;
    int runs = 0;
    int resetSteps = 0;
    for (int i = 0; i < plan.steps.size(); ++i) {
        const FaultStep &step = plan.steps[i];
        if (step.kind == FaultStep::Hold)
            planned << step.Ms;
        if (step.kind == FaultStep::Reset)
            ++resetSteps;
        if (step.kind != FaultStep::Send)
            continue;
        if (step.bytes.isEmpty())
            return QStringLiteral("an empty write");
        ++sends;
        // A run is a row of Sends with no hold or reset between them. Each split adds one Send to
        // a run: Send, Hold, Send, Send is 3 writes in 2 runs, so 1 split.
        if (i == 0 || plan.steps[i - 1].kind != FaultStep::Send)
            ++runs;
    }
    if (planned != holds)
        return QStringLiteral("%1 holds against %2 records of delays and stalls").arg(planned.size()).arg(holds.size());
    if (resetSteps != resets)
        return QStringLiteral("%1 resets for %2 records").arg(resetSteps).arg(resets);
    if (sends != runs + splits)
        return QStringLiteral("%1 writes in %2 runs for %3 splits").arg(sends).arg(runs).arg(splits);
    return {};
}

// Runs the writes through one client's stream and checks every plan;
// gives the counts of each write's records, or says what is wrong.
QString CheckAll(const QString &strSpec, const QList<QByteArray> &writes, QVector<std::map<FaultKind, int>> &counts)
{
    FaultStream stream(Settings(strSpec.toLatin1().constData()), FaultOutput::Tcp, 0, Client);
    qint64 base = 0;
    bool ended = false;
    for (int i = 0; i < writes.size(); ++i) {
        counts.append(std::map<FaultKind, int>());
        const FaultPlan plan = stream.Plan(writes[i]);
        // A client of the port is gone after its reset.
        const QString wrong = ended ? (plan == FaultPlan() ? QString() : QStringLiteral("planned after a reset"))
                                    : Check(writes[i], base, plan, counts.last());
        ended = ended || plan.Resets();
        if (!wrong.isEmpty())
            return QStringLiteral("write %1: ").arg(i) + wrong;
        base += writes[i].size();
    }
    // The offset counts the clean bytes handed in, whatever became of them: dropped, sent twice,
    // or taken after a reset.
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
    // Leaves udp as the one output with faults, so the stream made for Tcp in off() has rules but
    // none that apply to it.
    QVERIFY(ParseFaultOutputs(QStringLiteral("udp"), elsewhere.outputs).isEmpty());
    QTest::newRow("output not named") << elsewhere << FaultOutput::Tcp << false;
    QTest::newRow("switched off") << Settings("split=1,drop=1,delay=1:1s") << FaultOutput::Tcp << true;
    // A reset needs a connection to end. With no other rule given, nothing is left to do on these
    // two outputs and the stream counts as inactive.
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
        QVERIFY(plan == (FaultPlan{{{FaultStep::Send, write, 0}}, {}}));
        // Equal bytes would not show a copy; this looks at whether both byte arrays still share
        // one buffer.
        QVERIFY2(plan.steps.first().bytes.isSharedWith(write), "the write itself, not a copy");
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
    for (int i = 0; i < counts.size(); ++i) {
        // A reset ends the client's connection, and its stream.
        if (kind == FaultKind::Reset && i > 0) {
            QVERIFY2(counts[i].empty(), qPrintable(QStringLiteral("write %1 planned after a reset").arg(i)));
            continue;
        }
        // Looks at the kinds, not at how many records there are: a write may have several of its
        // kind, as when one line is cut more than once.
        QVERIFY2(counts[i].size() == 1 && counts[i].count(kind),
                 qPrintable(QStringLiteral("write %1: at rate 1 every write gets it, and nothing else").arg(i)));
    }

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
    // The kinds that must come up.
    QTest::addColumn<QString>("kinds");

    QTest::newRow("every kind but the ends, always") << "split=1,delay=1:300ms,stall=1:2s,duplicate=1,garble=1,line-end=1"
                                                     << false << "split delay stall duplicate garble line-end";
    // Every rate is 1, yet few kinds are expected: the reset cuts the first line and ends the
    // stream, and a drop, a duplicate or a line-end needs a whole line.
    QTest::newRow("every kind, always: the first line is reset")
        << "split=1,delay=1:300ms,stall=1:2s,reset=1,duplicate=1,drop=1,garble=1,line-end=1" << false << "split delay reset";
    // The drop is kept below 1 because a dropped line can have no duplicate, garble or line-end;
    // at 1 those kinds would never come up.
    QTest::newRow("line faults, always, CR LF") << "split=1,duplicate=1,drop=0.3,garble=1,line-end=1" << true
                                                << "split duplicate drop garble line-end";
    // The reset is rare because nothing is planned after it: a higher rate would soon end the
    // stream, before the other kinds had come up.
    QTest::newRow("every kind, now and then")
        << "split=0.5,delay=0.3:300ms,stall=0.2:2s,reset=0.002,duplicate=0.4,drop=0.4,garble=0.5,line-end=0.5" << false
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
    // The edges of cutting into lines: nothing at all, text without a line end, a single byte, and
    // a line end with no text before it, in both forms.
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
    // The map is sorted by kind, so the names in the kinds column have to be in that order too.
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
        QVERIFY(std::all_of(plans[i].steps.begin(), plans[i].steps.end(),
                            [](const FaultStep &step) { return step.kind == FaultStep::Send; }));
        if (plans[i].steps.size() > 1)
            ++splitWrites;
        // Each cut makes one Send more: two cuts give three Sends and two records. A split that
        // gave an empty piece, or left no record, would break this.
        QCOMPARE(plans[i].records.size(), plans[i].steps.size() - 1);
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
        // Twice the bytes and another ordinal: if the streams drew from one shared source, this
        // would shift the draws of the stream under test.
        other.Plan(write + write);
        target.Plan(write);
        FaultPlan plan = stream.Plan(write);
        // The output is part of every record, so without this the "another output" row would
        // differ by that field alone, even if the faults were the same.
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
    // Collects where the cuts fall in the clean stream, which can be compared between runs even
    // when the bytes sent differ.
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
    // of the steps: the writes, the holds and the resets.
    const QVector<FaultPlan> plans = Run(
        Settings("split=0.3,delay=0.2:300ms,stall=0.1:2s,reset=0.05,duplicate=0.2,drop=0.2,garble=0.3,line-end=0.2", 2026),
        Sales(2));
    QStringList records;
    QCryptographicHash digest(QCryptographicHash::Sha1);
    for (const FaultPlan &plan : plans) {
        for (const FaultRecord &record : plan.records)
            records << Describe(record);
        // Kind, bytes and time of every step go in with spaces between, so moving a cut changes
        // the digest though the joined bytes stay the same. The kind goes in as its number, so
        // reordering the step kinds would change it too.
        for (const FaultStep &step : plan.steps)
            digest.addData(QByteArray::number(int(step.kind)) + ' ' + step.bytes.toHex() + ' '
                           + QByteArray::number(step.Ms) + ' ');
        // Marks the end of each plan, so a step that moved from one write to the next is noticed,
        // and the empty plans after a reset count as well.
        digest.addData("\n");
    }
    // The places can be followed in Sale(): 59 is the 8 of the first "$8", [110,111) is the empty
    // line that opens the last write, and 122 is 11 bytes into the line at 111, so the client gets
    // "Total:" with "$10" and then the reset. The second sale leaves no records.
    QCOMPARE(records.join(QStringLiteral(", ")),
             QStringLiteral("delay [0,24) 300ms, duplicate [0,24) 0ms, split [4,4) 0ms, split [12,12) 0ms, stall [24,24) 2000ms, garble [59,60) 0ms, split [90,90) 0ms, drop [110,111) 0ms, reset [122,122) 0ms"));
    QCOMPARE(digest.result().toHex(), QByteArray("72657510db2f89f92fd09eb5a3382a29b4df29fa"));
}

void tst_FaultStream::recordFields_data()
{
    QTest::addColumn<FaultRecord>("record");
    QTest::addColumn<QByteArray>("fields");

    QTest::newRow("split, a point")
        << FaultRecord{FaultKind::Split, FaultOutput::Tcp, Client, 30, 30, 0}
        << QByteArray(R"("event":"fault","kind":"split","output":"tcp","client":"127.0.0.1:40000","begin":30,"end":30)");
    // The fields come without braces around them; chopped(1) takes the closing one off the
    // literal. The time is there as "param", which the rows with a time of 0 do not have.
    QTest::newRow("delay, with its time")
        << FaultRecord{FaultKind::Delay, FaultOutput::Connect, QStringLiteral("--connect 10.0.0.5:9000"), 24, 43, 300}
        << QByteArray(R"("event":"fault","kind":"delay","output":"connect","client":"--connect 10.0.0.5:9000","begin":24,"end":43,"param":300})").chopped(1);
    // The quote and the backslash are escaped, while the accented letter stays as its two UTF-8
    // bytes.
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
    // The comparison above fixes the exact text; wrapping it in braces shows that it is also valid
    // JSON and that the escaped name reads back as it was.
    const QJsonDocument document = QJsonDocument::fromJson("{" + fields + "}", &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(document.object().value(QStringLiteral("client")).toString(), record.strClient);
}

void tst_FaultStream::groupingDoesNotMatter_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<FaultOutput>("output");

    QTest::newRow("every kind, a client of the port")
        << "split=0.3,delay=0.2:300ms,stall=0.1:2s,reset=0.002,duplicate=0.2,drop=0.2,garble=0.3,line-end=0.2"
        << FaultOutput::Tcp;
    // Resets can be more frequent here than in the row above, because this stream goes on after
    // one where a client of the port is finished.
    QTest::newRow("every kind, a receiver that is connected again")
        << "split=0.3,delay=0.2:300ms,stall=0.1:2s,reset=0.05,duplicate=0.2,drop=0.2,garble=0.3,line-end=0.2"
        << FaultOutput::Connect;
    QTest::newRow("line faults alone") << "duplicate=0.3,drop=0.3,garble=0.3,line-end=0.3" << FaultOutput::Serial;
}

// The texts of a stream grouped into writes in other ways (one a text, two
// by two, all in one, as a driver at full speed joins them) give the same
// bytes, the same holds and resets in the same places, and the same records.
void tst_FaultStream::groupingDoesNotMatter()
{
    QFETCH(QString, list);
    QFETCH(FaultOutput, output);

    const QList<QByteArray> texts = Sales(40);
    // Runs all 240 texts through a new stream, perWrite of them in each write; the last write
    // takes what is left, which is 2 texts when they go by 7.
    const auto run = [&](int perWrite) {
        FaultStream stream(Settings(list.toLatin1().constData()), output, 1, Client);
        QByteArrayList shape;
        QVector<FaultRecord> records;
        for (int i = 0; i < texts.size(); i += perWrite) {
            QByteArray write;
            for (int j = i; j < std::min<int>(texts.size(), i + perWrite); ++j)
                write += texts[j];
            const FaultPlan plan = stream.Plan(write);
            records += plan.records;
            // Where the holds and resets fall among the bytes, cuts aside.
            for (const FaultStep &step : plan.steps) {
                // Neighbouring Sends are joined, also from one write to the next, so only holds
                // and resets divide the bytes. The markers are told from sent text by their
                // leading '<'.
                if (step.kind == FaultStep::Send && !shape.isEmpty() && !shape.last().startsWith('<'))
                    shape.last() += step.bytes;
                else if (step.kind == FaultStep::Send)
                    shape << step.bytes;
                else
                    shape << (step.kind == FaultStep::Hold ? "<hold " + QByteArray::number(step.Ms) + ">" : "<reset>");
            }
        }
        return std::make_pair(shape, records);
    };
    const auto one = run(1);
    // Equal results would prove little if hardly any fault came up, so the run must have many
    // records and its result must differ from the clean texts.
    QVERIFY2(one.second.size() > 20, "the faults of the row are too few to tell");
    QVERIFY(one.first.join() != QByteArrayList(texts).join());
    QCOMPARE(run(2), one);
    QCOMPARE(run(7), one);
    QCOMPARE(run(int(texts.size())), one);
}

void tst_FaultStream::messagesStayWhole_data()
{
    QTest::addColumn<FaultOutput>("output");
    QTest::newRow("datagrams") << FaultOutput::Udp;
    QTest::newRow("the broker") << FaultOutput::Mqtt;
}

// On an output of messages a write is a message: it goes whole, twice, or
// not at all, never in pieces, and a reset falls between two of them.
void tst_FaultStream::messagesStayWhole()
{
    QFETCH(FaultOutput, output);

    const char *every = "split=1,delay=0.3:300ms,stall=0.2:2s,reset=0.3,duplicate=0.3,drop=0.3,garble=0.3,line-end=0.3";
    FaultStream stream(Settings(every), output, 0, Client);
    std::map<FaultKind, int> counts;
    qint64 base = 0;
    for (const QByteArray &write : Sales(30)) {
        const FaultPlan plan = stream.Plan(write);
        QByteArrayList sent;
        int cut = -1;
        for (int i = 0; i < plan.steps.size(); ++i) {
            if (plan.steps[i].kind == FaultStep::Send)
                sent << plan.steps[i].bytes;
            else if (plan.steps[i].kind == FaultStep::Reset)
                cut = int(sent.size());
        }
        QByteArray truth = write;
        bool dropped = false;
        for (const FaultRecord &record : plan.records) {
            ++counts[record.kind];
            QVERIFY2(record.kind != FaultKind::Split, "a message in pieces");
            // The reset comes after the last byte of the message, never inside it as it may on a
            // stream of bytes.
            if (record.kind == FaultKind::Reset)
                QCOMPARE(record.Begin, base + write.size());
            // The drop takes the whole write, all six lines of the last one in a sale, and not a
            // single line as in Check().
            if (record.kind == FaultKind::Drop) {
                QCOMPARE(record.End - record.Begin, qint64(write.size()));
                dropped = true;
            }
        }
        // Each message as planned: the write, changed in its bytes at most,
        // its lines all there; then the reset, if any, after all of it.
        QCOMPARE(sent.size(), dropped ? 0 : plan.records.end() != std::find_if(plan.records.begin(), plan.records.end(), [](const FaultRecord &r) { return r.kind == FaultKind::Duplicate; }) ? 2 : 1);
        const bool garbled = std::any_of(plan.records.begin(), plan.records.end(),
                                         [](const FaultRecord &r) { return r.kind == FaultKind::Garble; });
        for (const QByteArray &message : sent) {
            // A changed line end keeps its newline, so the count holds for it. A garbled message
            // is left out of this check and is held only to its size.
            if (!garbled)
                QCOMPARE(message.count('\n'), truth.count('\n'));
            // One byte is what a changed line end adds or takes away; garbling leaves the size
            // alone.
            QVERIFY(std::abs(message.size() - truth.size()) <= 1);
        }
        // Every message of the plan came before the reset, so none is sent after it.
        if (cut >= 0)
            QCOMPARE(cut, sent.size());
        base += write.size();
    }
    for (const FaultKind kind : {FaultKind::Delay, FaultKind::Stall, FaultKind::Duplicate, FaultKind::Drop,
                                 FaultKind::Garble, FaultKind::LineEnd})
        QVERIFY2(counts[kind] > 0, FaultKindName(kind));
    // A datagram has no connection to reset.
    QCOMPARE(counts[FaultKind::Reset] > 0, output == FaultOutput::Mqtt);
}

QTEST_GUILESS_MAIN(tst_FaultStream)
#include "tst_faultstream.moc"
