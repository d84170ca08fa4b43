// Many epoll sets behind one readiness notifier: each set's handler runs
// while its set has events, on the set's own thread, and a handler may take
// sets out, its own included, down to the last.

#include "outputs/EpollHub.h"

#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

namespace {

// An epoll set watching a pipe: the set has events while the pipe holds a
// byte.
struct PipeSet {
    int set = -1;
    int pipe[2] = {-1, -1};
    int handled = 0;

    PipeSet()
    {
        set = ::epoll_create1(EPOLL_CLOEXEC);
        if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        epoll_event event{};
        event.events = EPOLLIN;
        ::epoll_ctl(set, EPOLL_CTL_ADD, pipe[0], &event);
    }
    ~PipeSet()
    {
        EpollHub::Remove(set);
        ::close(set);
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
    bool Valid() const { return set >= 0 && pipe[0] >= 0; }
    void Fill() { QCOMPARE(::write(pipe[1], "x", 1), ssize_t(1)); }
    // What a handler does: takes the set's events in.
    void Drain()
    {
        char byte;
        while (::read(pipe[0], &byte, 1) == 1) {
        }
    }
};

// Returns once the hub has handled a set made ready after everything before:
// by then any set still reported has been handled as well, since the hub
// reports every ready set in each pass.
bool Settled()
{
    PipeSet sentinel;
    if (!sentinel.Valid() || !EpollHub::Add(sentinel.set, [&sentinel] {
            ++sentinel.handled;
            sentinel.Drain();
        }))
        return false;
    if (::write(sentinel.pipe[1], "x", 1) != 1)
        return false;
    return QTest::qWaitFor([&sentinel] { return sentinel.handled > 0; }, 10000);
}

} // namespace

class tst_EpollHub : public QObject
{
    Q_OBJECT
private slots:
    void eachReadySetIsHandled();
    void handlerMayRemoveSets_data();
    void handlerMayRemoveSets();
    void setsOfAnotherThreadAreHandledThere();
};

void tst_EpollHub::eachReadySetIsHandled()
{
    std::vector<std::unique_ptr<PipeSet>> sets;
    for (int i = 0; i < 300; ++i) { // more than one turn's worth
        sets.push_back(std::make_unique<PipeSet>());
        PipeSet *pipe = sets.back().get();
        QVERIFY(pipe->Valid());
        QVERIFY(EpollHub::Add(pipe->set, [pipe] {
            ++pipe->handled;
            pipe->Drain();
        }));
    }
    for (int i = 0; i < 300; i += 2)
        sets[size_t(i)]->Fill();
    QTRY_COMPARE(sets[298]->handled, 1);
    QVERIFY(Settled()); // and a set without events was not handled meanwhile
    for (int i = 0; i < 300; ++i)
        QCOMPARE(sets[size_t(i)]->handled, i % 2 ? 0 : 1);

    // A handler that leaves events behind is called again, as a notifier
    // on the set itself would be.
    PipeSet &lazy = *sets[1];
    EpollHub::Remove(lazy.set);
    QVERIFY(EpollHub::Add(lazy.set, [&lazy] {
        if (++lazy.handled == 3)
            lazy.Drain();
    }));
    lazy.Fill();
    QTRY_COMPARE(lazy.handled, 3);
    QVERIFY(Settled());
    QCOMPARE(lazy.handled, 3);
}

void tst_EpollHub::handlerMayRemoveSets_data()
{
    QTest::addColumn<bool>("own");
    QTest::addColumn<bool>("others");
    QTest::newRow("its own") << true << false;
    QTest::newRow("the others") << false << true;
    QTest::newRow("all, the hub's last") << true << true;
}

void tst_EpollHub::handlerMayRemoveSets()
{
    QFETCH(bool, own);
    QFETCH(bool, others);
    std::vector<std::unique_ptr<PipeSet>> sets;
    for (int i = 0; i < 4; ++i)
        sets.push_back(std::make_unique<PipeSet>());
    // Whichever set the hub reports first takes out what the row says; a
    // set taken out is not handled even when its events were ready.
    int first = -1;
    for (int i = 0; i < 4; ++i) {
        PipeSet *pipe = sets[size_t(i)].get();
        QVERIFY(EpollHub::Add(pipe->set, [&, i, pipe] {
            ++pipe->handled;
            pipe->Drain();
            if (first >= 0)
                return;
            first = i;
            for (int k = 0; k < 4; ++k)
                if (k == i ? own : others)
                    EpollHub::Remove(sets[size_t(k)]->set);
        }));
    }
    for (const auto &pipe : sets)
        pipe->Fill();
    QTRY_VERIFY(first >= 0);
    QVERIFY(Settled());
    int handled = 0;
    for (const auto &pipe : sets)
        handled += pipe->handled;
    QCOMPARE(handled, others ? 1 : 4);

    // The hub goes with its last set and comes back with the next one.
    for (const auto &pipe : sets)
        EpollHub::Remove(pipe->set);
    PipeSet again;
    QVERIFY(EpollHub::Add(again.set, [&again] {
        ++again.handled;
        again.Drain();
    }));
    again.Fill();
    QTRY_COMPARE(again.handled, 1);
}

void tst_EpollHub::setsOfAnotherThreadAreHandledThere()
{
    PipeSet here;
    PipeSet there;
    QThread thread;
    QThread *handledOn = nullptr;
    QObject inThread;
    inThread.moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(&inThread, [&] {
        QVERIFY(EpollHub::Add(there.set, [&] {
            handledOn = QThread::currentThread();
            there.Drain();
        }));
    }, Qt::BlockingQueuedConnection);
    QVERIFY(EpollHub::Add(here.set, [&here] {
        ++here.handled;
        here.Drain();
    }));
    there.Fill();
    QTRY_VERIFY(handledOn != nullptr);
    QCOMPARE(handledOn, &thread);
    QCOMPARE(here.handled, 0);
    here.Fill();
    QTRY_COMPARE(here.handled, 1);
    QMetaObject::invokeMethod(&inThread, [&] { EpollHub::Remove(there.set); }, Qt::BlockingQueuedConnection);
    thread.quit();
    QVERIFY(thread.wait(10000));
}

QTEST_GUILESS_MAIN(tst_EpollHub)
#include "tst_epollhub.moc"
