#include "faults/FaultQueue.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

// One client's planned writes leave in order and never before their time:
// holds, stalls that let everything go at once, resets that end what
// waited, and the flush at the end of the till.
class tst_FaultQueue : public QObject
{
    Q_OBJECT
private slots:
    void holds();
    void stall();
    void reset();
    void flush_data();
    void flush();
    void deletedByItsCallback_data();
    void deletedByItsCallback();
    void leavesOutWhatHasNoRoom();
};

namespace {

// What reached the client: each write (or "RESET"), when, and in which turn
// of the event loop.
struct Client {
    struct Event {
        QByteArray what;
        qint64 Ms;
        int Turn;
    };

    Client()
    {
        clock.start();
        // Counts the turns of the event loop: two events of one turn left at once.
        turns.setInterval(0);
        QObject::connect(&turns, &QTimer::timeout, [this] { ++turn; });
        turns.start();
    }

    std::function<void(const QByteArray &)> Write()
    {
        return [this](const QByteArray &bytes) { events.append({bytes, clock.elapsed(), turn}); };
    }
    std::function<void()> Reset()
    {
        return [this] { events.append({"RESET", clock.elapsed(), turn}); };
    }
    QByteArray Seen() const
    {
        QByteArrayList seen;
        for (const Event &event : events)
            seen << event.what;
        return seen.join(' ');
    }
    // The time from event a to event b.
    qint64 Gap(int a, int b) const { return events[b].Ms - events[a].Ms; }

    QElapsedTimer clock;
    QTimer turns;
    int turn = 0;
    QVector<Event> events;
};

// A plan of writes, each held for its time before it goes, and then a
// stall or a reset.
FaultPlan Plan(QVector<QPair<QByteArray, int>> writes, int StallMs = 0, bool blReset = false)
{
    FaultPlan plan;
    for (const auto &write : writes) {
        if (write.second > 0)
            plan.steps.append({FaultStep::Hold, {}, write.second});
        plan.steps.append({FaultStep::Send, write.first, 0});
    }
    if (StallMs > 0)
        plan.steps.append({FaultStep::Hold, {}, StallMs});
    if (blReset)
        plan.steps.append({FaultStep::Reset, {}, 0});
    return plan;
}

constexpr qint64 Room = 1024 * 1024;

} // namespace

void tst_FaultQueue::holds()
{
    Client client;
    FaultQueue queue(nullptr, Room, client.Write(), client.Reset());
    queue.Add(Plan({{"a", 0}, {"b", 50}}));
    QCOMPARE(client.Seen(), QByteArray("a"));
    // A held write holds what comes after it.
    queue.Add(Plan({{"c", 100}}));
    queue.Add(Plan({{"d", 0}}));
    QVERIFY(!queue.IsEmpty());
    QTRY_COMPARE(client.Seen(), QByteArray("a b c d"));
    QVERIFY(queue.IsEmpty());
    QVERIFY2(client.Gap(0, 1) >= 50, "b is held 50 ms after a left");
    QVERIFY2(client.Gap(1, 2) >= 100, "c is held 100 ms after b left");
    QCOMPARE(client.events[3].Turn, client.events[2].Turn);
}

void tst_FaultQueue::stall()
{
    Client client;
    FaultQueue queue(nullptr, Room, client.Write(), client.Reset());
    queue.Add(Plan({{"a", 0}}, 200));
    QCOMPARE(client.Seen(), QByteArray("a"));
    queue.Add(Plan({{"b", 0}}));
    queue.Add(Plan({{"c", 0}}));
    // A hold after the stall counts from its end.
    queue.Add(Plan({{"d", 50}}));
    QTRY_COMPARE(client.Seen(), QByteArray("a b c d"));
    QVERIFY2(client.Gap(0, 1) >= 200, "nothing goes for the stall's time after a");
    QCOMPARE(client.events[2].Turn, client.events[1].Turn);
    QVERIFY2(client.Gap(2, 3) >= 50, "d is held 50 ms after the stall let c go");
}

void tst_FaultQueue::reset()
{
    Client client;
    FaultQueue queue(nullptr, Room, client.Write(), client.Reset());
    queue.Add(Plan({{"a", 0}, {"b", 50}}, 0, true));
    // What follows goes on to the target, which drops it while it is down.
    queue.Add(Plan({{"behind", 0}}));
    QTRY_COMPARE(client.Seen(), QByteArray("a b RESET behind"));
    QVERIFY(queue.IsEmpty());
    // A target reaches its receiver again, and the writes go on.
    queue.Add(Plan({{"after", 0}}));
    QCOMPARE(client.Seen(), QByteArray("a b RESET behind after"));
    // A reset before any byte of its write.
    queue.Add(Plan({}, 0, true));
    QCOMPARE(client.Seen(), QByteArray("a b RESET behind after RESET"));
}

void tst_FaultQueue::flush_data()
{
    QTest::addColumn<bool>("blReset");
    QTest::addColumn<QByteArray>("seen");

    QTest::newRow("holds and a stall cut short") << false << QByteArray("a b c");
    QTest::newRow("a reset still goes") << true << QByteArray("a b RESET c");
}

void tst_FaultQueue::flush()
{
    QFETCH(bool, blReset);
    QFETCH(QByteArray, seen);

    Client client;
    FaultQueue queue(nullptr, Room, client.Write(), client.Reset());
    queue.Add(Plan({{"a", 60000}}));
    queue.Add(Plan({{"b", 0}}, 60000, blReset));
    queue.Add(Plan({{"c", 60000}}));
    QCOMPARE(client.Seen(), QByteArray());
    queue.Flush();
    QCOMPARE(client.Seen(), seen);
    QVERIFY(queue.IsEmpty());
}

void tst_FaultQueue::deletedByItsCallback_data()
{
    QTest::addColumn<bool>("blByReset");
    QTest::newRow("a write fails and the client goes") << false;
    QTest::newRow("the reset closes the client") << true;
}

void tst_FaultQueue::deletedByItsCallback()
{
    QFETCH(bool, blByReset);

    QByteArrayList seen;
    FaultQueue *queue = nullptr;
    queue = new FaultQueue(
        nullptr, Room,
        [&](const QByteArray &bytes) {
            seen << bytes;
            if (!blByReset)
                delete queue;
        },
        [&] {
            seen << "RESET";
            delete queue;
        });
    QPointer<FaultQueue> guard(queue);
    queue->Add(Plan({{"a", 0}, {"b", 0}}, 0, blByReset));
    QVERIFY(guard.isNull());
    QCOMPARE(seen.join(' '), blByReset ? QByteArray("a b RESET") : QByteArray("a"));
}

// What a hold keeps counts against the bound: a plan past it is left out
// whole, and once the held bytes have gone there is room again.
void tst_FaultQueue::leavesOutWhatHasNoRoom()
{
    Client client;
    FaultQueue queue(nullptr, 10, client.Write(), client.Reset());
    QVERIFY(queue.Add(Plan({{"held", 60000}})));
    QVERIFY(queue.Add(Plan({{"sixbyt", 0}})));
    QCOMPARE(queue.Bytes(), qint64(10));
    QVERIFY(!queue.Add(Plan({{"x", 0}})));
    QCOMPARE(queue.Bytes(), qint64(10));
    queue.Flush();
    QCOMPARE(client.Seen(), QByteArray("held sixbyt"));
    QCOMPARE(queue.Bytes(), qint64(0));
    // A plan larger than the bound still goes to a queue with nothing in it.
    QVERIFY(queue.Add(Plan({{"more than ten", 0}})));
    QCOMPARE(client.Seen(), QByteArray("held sixbyt more than ten"));
}

QTEST_GUILESS_MAIN(tst_FaultQueue)
#include "tst_faultqueue.moc"
