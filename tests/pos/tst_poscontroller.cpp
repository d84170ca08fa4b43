/*
 * Drives the sale controller through its request calls and checks three things together: its
 * state, what the model and signals report, and the exact bytes a TCP client receives. Each test
 * gets a fresh controller and model from init(), then calls Start() to run the event loop into the
 * first idle state and attach the client. The small helpers RingUp, Delete, Cancel and Cash make
 * one request and then process events. Expected streams are built with shared helpers such as
 * Line() and Totals(), and compared with a retrying macro because the bytes arrive asynchronously.
 */
#include "pos/POSController.h"
#include "pos/POSModel.h"
#include "pos/SaleRules.h"
#include "pos/TCPOutput.h"

#include "tests/shared/RawClient.h"
#include "tests/shared/RawSockets.h"
#include "tests/shared/StatusTexts.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"
#include "tests/shared/TestFormat.h"

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

#include <QDeadlineTimer>

#include <poll.h>

#include <climits>
#include <memory>
#include <utility>

namespace {

// Cast to int for the data table, where a test row selects the request, and turned back into a
// call by the switch in streamLeavesFirst().
enum Request { RingUpCoffee, DeleteFirst, CancelSale, PayExactly };

} // namespace

// The controller and a model, with no window at all: the four requests are
// called as the window's wiring calls them, and the effects are watched
// through the message relay, the end-of-sale signal and a client on an
// ephemeral port.
class tst_POSController : public QObject
{
    Q_OBJECT
private slots:
    // QTest runs init() and cleanup() around each test and, for data-driven tests, around each
    // data row, so no row sees a ticket left by another.
    void init();
    void cleanup();
    void workedExample();
    // QTest pairs a test with its table purely by the _data suffix, so renaming one of the two
    // means renaming both.
    void streamLeavesFirst_data();
    void streamLeavesFirst();
    void cancelThenNextTransaction();
    void guardsOutsideTransaction_data();
    void guardsOutsideTransaction();
    void cashBelowTotalThenEnough_data();
    void cashBelowTotalThenEnough();
    void everyRowDeleted_data();
    void everyRowDeleted();
    void staleIndexDeletesNothing();
    void keypadClearedOnlyWhenSaleEnds();
    void overflowingItemRefused_data();
    void overflowingItemRefused();
    void namesAndNumbersOnStream_data();
    void namesAndNumbersOnStream();
    void shutdownVoidsOpenSale_data();
    void shutdownVoidsOpenSale();

private:
    bool InTransaction() const { return controller->CurrentState() == POSController::State::InTransaction; }
    bool InIdle() const { return controller->CurrentState() == POSController::State::Idle; }
    // Lets the first turn of the event loop run and a client connect to the stream.
    bool Start();
    // One operator action each, then the return to the event loop that every
    // real click ends with.
    void RingUp(qulonglong qty, const QString &name, int price);
    void Delete(int row);
    void Cancel();
    void Cash(qulonglong cash);

    // Parent of the controller and the model, which are therefore held as plain pointers and must
    // not be deleted separately.
    std::unique_ptr<QObject> owner;
    POSController *controller = nullptr;
    POSModel *model = nullptr;
    std::unique_ptr<StreamClient> client;
    std::unique_ptr<QSignalSpy> messages;
    // Counts entries into idle: one from startup, then one more per finished sale. Tests rely on
    // the startup entry being included.
    std::unique_ptr<QSignalSpy> idleEntered;
};

void tst_POSController::init()
{
    // A new parent per test. The controller and model built below live until cleanup() resets it.
    owner.reset(new QObject);
    StreamSettings settings;
    // With port 0 the system picks a free port, so tests read the real number from ServerPort()
    // and cannot collide with a port already in use.
    settings.Port = 0;
    controller = new POSController(owner.get(), WithTestFormat(settings));
    model = new POSModel(owner.get());
    controller->ConnectModel(model);
    messages.reset(new QSignalSpy(controller, &POSController::UpdateMessage));
    // Attached before the event loop first runs. The first idle entry only comes from the loop, so
    // this spy sees it and Start() can wait for a count of exactly 1.
    idleEntered.reset(new QSignalSpy(controller, &POSController::IdleEntered));
}

void tst_POSController::cleanup()
{
    idleEntered.reset();
    messages.reset();
    client.reset();
    // Deletes the controller and the model. The plain pointers to them dangle from here until the
    // next init() assigns new ones.
    owner.reset();
}

// Call once per test, before any sale has ended: it waits for exactly one idle entry and one
// connected client. Returns false at once if there is no output or it has no port.
bool tst_POSController::Start()
{
    TCPOutput *output = controller->Output();
    if (!output || output->ServerPort() == 0)
        return false;
    client.reset(new StreamClient(output->ServerPort()));
    const auto accepted = [output] { return output->ClientCount() == 1; };
    // The QTRY macros leave the enclosing function with a bare return on failure, which a bool
    // function can't compile. The void lambda absorbs that return, so the conditions are checked
    // again below to give the result.
    [&] {
        QTRY_COMPARE(idleEntered->count(), 1);
        QTRY_VERIFY(accepted());
    }();
    return idleEntered->count() == 1 && accepted();
}

void tst_POSController::RingUp(qulonglong qty, const QString &name, int price)
{
    controller->RingUp(qty, name, price);
    QCoreApplication::processEvents();
}

void tst_POSController::Delete(int row)
{
    // A negative row stands for no selection and passes an empty list. Otherwise the row must
    // exist at the time of the call, since the index is built from the current model.
    controller->Delete(row < 0 ? QModelIndexList() : QModelIndexList{model->GetModel()->index(row, 0)});
    QCoreApplication::processEvents();
}

void tst_POSController::Cancel()
{
    controller->Cancel();
    QCoreApplication::processEvents();
}

void tst_POSController::Cash(qulonglong cash)
{
    controller->Pay(cash);
    QCoreApplication::processEvents();
}

void tst_POSController::workedExample()
{
    QVERIFY(Start());
    controller->RingUp(2, "Coffee", 5);
    // Row, message and transition happen within the call.
    QVERIFY(InTransaction());
    QCOMPARE(model->GetModel()->rowCount(), 1);
    QCOMPARE(messages->last()[0].toString(), Unpaid.arg("10"));
    QCoreApplication::processEvents();

    RingUp(1, "Sandwich", 8);
    RingUp(1, "Apple Pie", 90);
    Delete(-1); // nothing selected: nothing happens
    // Removes the Sandwich line: 10 + 8 + 90 = 108 becomes 100, so 1000 in cash gives 900 change.
    Delete(1);
    QVERIFY(InTransaction());
    Cash(1000);
    QVERIFY(InIdle());

    const QByteArray expected = StartLine + Line("Coffee", 2, 10) + Line("Sandwich", 1, 8)
        + Line("Apple Pie", 1, 90) + "(Delete) " + Line("Sandwich", 1, 8) + Totals(100, 1000, 900);
    // A literal size checks the text helpers themselves, as a mistake in them would otherwise
    // appear on both sides of the next comparison.
    QCOMPARE(expected.size(), 172);
    QTRY_COMPARE(client->received, expected);
    // The message area groups thousands ("1,000"), whereas the stream carries plain digits.
    QCOMPARE(messages->last()[0].toString(), Paid.arg("100", "1,000", "900"));
    QCOMPARE(model->GetModel()->rowCount(), 0);
}

void tst_POSController::streamLeavesFirst_data()
{
    QTest::addColumn<bool>("saleOpen"); // Tea x 1 rung up first
    QTest::addColumn<int>("request");
    QTest::addColumn<QByteArray>("sent");

    QTest::newRow("item that opens a sale") << false << int(RingUpCoffee) << StartLine + Line("Coffee", 2, 10);
    QTest::newRow("item in a sale") << true << int(RingUpCoffee) << Line("Coffee", 2, 10);
    QTest::newRow("delete") << true << int(DeleteFirst) << "(Delete) " + Line("Tea", 1, 5);
    QTest::newRow("cancel") << true << int(CancelSale) << CancelLine;
    QTest::newRow("cash") << true << int(PayExactly) << Totals(5, 5, 0);
}

// Whatever a request changes first (a ticket row, the message area or the
// keypad), the request's bytes have already reached the client by then.
void tst_POSController::streamLeavesFirst()
{
    QFETCH(bool, saleOpen);
    QFETCH(int, request);
    QFETCH(QByteArray, sent);

    QVERIFY(Start());
    RawSockets raw;
    // A second client on a bare descriptor, which can be polled inside a signal handler without
    // running the event loop. It makes the client count 2, as Start() has already connected one.
    raw.fds.push_back(RawConnect(controller->Output()->ServerPort()));
    QVERIFY(raw.fds[0] >= 0);
    QTRY_COMPARE(controller->Output()->ClientCount(), 2);
    if (saleOpen)
        RingUp(1, "Tea", 5);
    QByteArray before;
    // Drains what the opening Tea sale sent, so that the bytes collected later belong to the
    // request under test alone.
    ReadAvailable(raw.fds[0], before);

    QByteArray atFirstEffect;
    bool effectSeen = false;
    const auto firstEffect = [&] {
        // Only the first signal of the request takes the reading. Later ones would also accept
        // bytes sent after the first visible change and hide a wrong order.
        if (std::exchange(effectSeen, true))
            return;
        // Bounded: bytes that were sent are there at once on loopback.
        QDeadlineTimer deadline(2000);
        while (atFirstEffect.size() < sent.size() && !deadline.hasExpired()) {
            pollfd readable{raw.fds[0], POLLIN, 0};
            ::poll(&readable, 1, 10);
            ReadAvailable(raw.fds[0], atFirstEffect);
        }
    };
    QStandardItemModel *ticket = model->GetModel();
    // Connections within one thread are direct, so the handler runs inside the emission, while the
    // request is still in progress. A queued connection would run too late to prove any order.
    connect(ticket, &QAbstractItemModel::rowsInserted, this, firstEffect);
    connect(ticket, &QAbstractItemModel::rowsAboutToBeRemoved, this, firstEffect);
    connect(controller, &POSController::UpdateMessage, this, firstEffect);
    connect(controller, &POSController::IdleEntered, this, firstEffect);

    switch (request) {
    case RingUpCoffee: controller->RingUp(2, "Coffee", 5); break;
    case DeleteFirst: controller->Delete({ticket->index(0, 0)}); break;
    case CancelSale: controller->Cancel(); break;
    // Zero cash pays the exact total, here 5 for the one Tea.
    case PayExactly: controller->Pay(0); break;
    }
    QVERIFY(effectSeen);
    QCOMPARE(atFirstEffect, sent);
    // The handler captures locals by reference but is connected with the test object as context,
    // which outlives this function. It has to be detached before those locals go.
    ticket->disconnect(this);
    controller->disconnect(this);
}

void tst_POSController::cancelThenNextTransaction()
{
    QVERIFY(Start());
    RingUp(3, "Tea", 5);
    Cancel();
    QVERIFY(InIdle());
    QCOMPARE(messages->last()[0].toString(), CanceledText);
    QCOMPARE(model->GetModel()->rowCount(), 0);
    RingUp(1, "Coffee", 5);
    QVERIFY(InTransaction());
    QTRY_COMPARE(client->received,
                 StartLine + Line("Tea", 3, 15) + CancelLine + StartLine + Line("Coffee", 1, 5));
}

void tst_POSController::guardsOutsideTransaction_data()
{
    // With this set, the request is made before Start(), when even the first idle entry has not
    // happened yet.
    QTest::addColumn<bool>("beforeLoop"); // the event loop has not run yet
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<qulonglong>("cash");

    QTest::newRow("cancel") << false << true << 0ULL;
    QTest::newRow("cash, nothing typed") << false << false << 0ULL;
    QTest::newRow("cash typed") << false << false << 500ULL;
    QTest::newRow("cancel before start") << true << true << 0ULL;
    QTest::newRow("cash before start") << true << false << 0ULL;
}

void tst_POSController::guardsOutsideTransaction()
{
    QFETCH(bool, beforeLoop);
    QFETCH(bool, cancel);
    QFETCH(qulonglong, cash);

    if (beforeLoop)
        QCOMPARE(idleEntered->count(), 0);
    else
        QVERIFY(Start());
    QSignalSpy canceled(controller, &POSController::Canceled);
    QSignalSpy completed(controller, &POSController::Completed);
    QVERIFY(!(cancel ? controller->Cancel() : controller->Pay(cash)));
    if (beforeLoop)
        QVERIFY(Start());
    QCoreApplication::processEvents();

    QVERIFY(InIdle());
    QCOMPARE(canceled.count(), 0);
    QCOMPARE(completed.count(), 0);
    // Refused requests stay silent: no message, no end-of-sale signal and no state change, whether
    // or not the loop had started.
    QCOMPARE(messages->count(), 0);
    QCOMPARE(idleEntered->count(), 1); // only the first entry, no end of sale
    // Nothing went out before the first transaction's start line.
    RingUp(1, "Tea", 5);
    QTRY_COMPARE(client->received, StartLine + Line("Tea", 1, 5));
}

void tst_POSController::cashBelowTotalThenEnough_data()
{
    QTest::addColumn<qulonglong>("cash");
    QTest::addColumn<QByteArray>("totals");
    QTest::addColumn<QString>("message");

    QTest::newRow("nothing typed") << 0ULL << Totals(10, 10, 0) << Paid.arg("10", "10", "0");
    QTest::newRow("exactly the total") << 10ULL << Totals(10, 10, 0) << Paid.arg("10", "10", "0");
    QTest::newRow("more") << 1010ULL << Totals(10, 1010, 1000) << Paid.arg("10", "1,010", "1,000");
}

void tst_POSController::cashBelowTotalThenEnough()
{
    QFETCH(qulonglong, cash);
    QFETCH(QByteArray, totals);
    QFETCH(QString, message);

    QVERIFY(Start());
    RingUp(2, "Coffee", 5);
    const int messagesBefore = messages->count();
    // One below the total of 10: the payment is refused, and the sale stays open with its row and
    // message untouched.
    QVERIFY(!controller->Pay(9));
    QCoreApplication::processEvents();
    QVERIFY(InTransaction());
    QCOMPARE(messages->count(), messagesBefore);
    QCOMPARE(model->GetModel()->rowCount(), 1);

    // The same sale accepts a second attempt. For example, 1010 against a total of 10 gives 1000
    // change, while 0 counts as exactly 10.
    QVERIFY(controller->Pay(cash));
    QCoreApplication::processEvents();
    QVERIFY(InIdle());
    QCOMPARE(messages->count(), messagesBefore + 1);
    QCOMPARE(messages->last()[0].toString(), message);
    QTRY_COMPARE(client->received, StartLine + Line("Coffee", 2, 10) + totals);
}

void tst_POSController::everyRowDeleted_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<qulonglong>("cash");
    QTest::addColumn<QByteArray>("end");
    QTest::addColumn<QString>("message");

    // With an empty ticket, zero cash closes the sale but shows the unpaid text with 0. Typed cash
    // of 50 gives the paid text with all 50 as change.
    QTest::newRow("cash, nothing typed") << false << 0ULL << Totals(0, 0, 0) << Unpaid.arg("0");
    QTest::newRow("cash typed") << false << 50ULL << Totals(0, 50, 50) << Paid.arg("0", "50", "50");
    QTest::newRow("cancel") << true << 0ULL << CancelLine
                            << CanceledText;
}

void tst_POSController::everyRowDeleted()
{
    QFETCH(bool, cancel);
    QFETCH(qulonglong, cash);
    QFETCH(QByteArray, end);
    QFETCH(QString, message);

    QVERIFY(Start());
    RingUp(2, "Coffee", 5);
    RingUp(1, "Tea", 5);
    // Last row first, so that row 0 is still Coffee for the second call. The delete lines on the
    // stream follow this order: Tea, then Coffee.
    Delete(1);
    Delete(0);
    QCOMPARE(model->GetModel()->rowCount(), 0);
    // Deleting the last row does not end the sale; it still needs a payment or a cancel.
    QVERIFY(InTransaction());

    if (cancel)
        Cancel();
    else
        Cash(cash);
    QVERIFY(InIdle());
    QCOMPARE(messages->last()[0].toString(), message);
    QTRY_COMPARE(client->received, StartLine + Line("Coffee", 2, 10) + Line("Tea", 1, 5) + "(Delete) "
                     + Line("Tea", 1, 5) + "(Delete) " + Line("Coffee", 2, 10) + end);
}

// An index kept from before a row went: it still says it is valid, but
// its row is past the last one, and it must not write a delete line.
void tst_POSController::staleIndexDeletesNothing()
{
    QVERIFY(Start());
    RingUp(2, "Coffee", 5);
    RingUp(1, "Tea", 5);
    const QModelIndex stale = model->GetModel()->index(1, 0);
    Delete(1);
    // QModelIndex::isValid() looks only at the index's own fields, not at the model's present row
    // count. Index row 1 therefore still passes with one row left, and the range has to be checked
    // against the model.
    QVERIFY(stale.isValid());
    QVERIFY(!model->LineAt({stale}));
    QVERIFY(!controller->Delete({stale}));
    QCoreApplication::processEvents();
    QCOMPARE(model->GetModel()->rowCount(), 1);
    Cancel();
    QTRY_COMPARE(client->received, StartLine + Line("Coffee", 2, 10) + Line("Tea", 1, 5) + "(Delete) "
                     + Line("Tea", 1, 5) + CancelLine);
}

// Watches the idle-entered signal in place of the keypad: a refused request must leave its count
// alone, and each finished sale must raise it by one.
void tst_POSController::keypadClearedOnlyWhenSaleEnds()
{
    QVERIFY(Start());
    Cancel(); // no sale open: ignored, the keypad keeps its count
    QCOMPARE(idleEntered->count(), 1);

    RingUp(2, "Coffee", 5);
    Cash(4); // below the total: the count stays for a correction
    QCOMPARE(idleEntered->count(), 1);
    Cash(44);
    QVERIFY(InIdle());
    QCOMPARE(idleEntered->count(), 2);
    RingUp(1, "Tea", 5);
    Cancel();
    QCOMPARE(idleEntered->count(), 3);
}

void tst_POSController::overflowingItemRefused_data()
{
    QTest::addColumn<int>("pies"); // lines of 10^15 Apple Pies rung up first
    QTest::addColumn<qulonglong>("qty");

    QTest::newRow("first item's line too large") << 0 << ULLONG_MAX / 90 + 1;
    // Here each line fits and only the sum fails: a line is 9 * 10^16, so 204 lines make 1.836 *
    // 10^19, which fits, while 205 make 1.845 * 10^19, which does not.
    QTest::newRow("205th line of 10^15 pies") << 204 << 1000000000000000ULL;
}

void tst_POSController::overflowingItemRefused()
{
    QFETCH(int, pies);
    QFETCH(qulonglong, qty);
    const qulonglong limit = KeypadLimit;

    QVERIFY(Start());
    // The start line goes out with the first accepted item, so with no pies nothing is expected
    // yet.
    QByteArray expected = pies ? StartLine : QByteArray();
    for (int i = 0; i < pies; ++i) {
        RingUp(limit, "Apple Pie", 90);
        expected += Line("Apple Pie", limit, limit * 90);
    }
    const bool open = pies > 0;
    QCOMPARE(InTransaction(), open);
    const int messagesBefore = messages->count();
    const qulonglong totalBefore = model->GetTotal();

    QSignalSpy items(controller, &POSController::Item);
    QVERIFY(!controller->RingUp(qty, "Apple Pie", 90));
    QCoreApplication::processEvents();
    QCOMPARE(items.count(), 0);
    // A refused item neither opens a sale nor ends one. With no pies the controller must stay
    // idle, with 204 it must stay in the transaction.
    QCOMPARE(InTransaction(), open);
    QCOMPARE(InIdle(), !open);
    QCOMPARE(messages->count(), messagesBefore);
    QCOMPARE(model->GetModel()->rowCount(), pies);
    QCOMPARE(model->GetTotal(), totalBefore);

    // The till goes on: a small item still fits, and nothing of the refused one
    // ever reached the stream.
    RingUp(1, "Tea", 5);
    Cancel();
    // The refused first item opened nothing, so it is the Tea that brings the start line.
    if (!open)
        expected += StartLine;
    QTRY_COMPARE(client->received, expected + Line("Tea", 1, 5) + CancelLine);
}

void tst_POSController::namesAndNumbersOnStream_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qulonglong>("qty");
    QTest::addColumn<int>("price");
    QTest::addColumn<QByteArray>("line");

    // %1 and %2 are QString::arg() placeholders. The name has to come out verbatim, not be filled
    // in with the quantity or the amount.
    QTest::newRow("markers in name") << "50%2 off %1" << 1ULL << 5 << QByteArray("50%2 off %1 x 1\t\t\t\t$5\n");
    QTest::newRow("no separators") << "Fried Chicken" << 1000ULL << 6
                                   << QByteArray("Fried Chicken x 1000\t\t\t\t$6000\n");
    // Names leave as UTF-8. The literal is split before the last "e" because a hex escape takes in
    // every hex digit that follows, and "e" is one.
    QTest::newRow("non-ASCII") << QString::fromUtf8("Crème brûlée") << 2ULL << 7
                               << QByteArray("Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e x 2\t\t\t\t$14\n");
    // The largest quantity whose line still fits: times 90 it is 18446744073709551600, only 15
    // below the limit.
    QTest::newRow("largest pie line") << "Apple Pie" << ULLONG_MAX / 90 << 90
                                      << QByteArray("Apple Pie x 204963823041217240\t\t\t\t$18446744073709551600\n");
}

void tst_POSController::namesAndNumbersOnStream()
{
    QFETCH(QString, name);
    QFETCH(qulonglong, qty);
    QFETCH(int, price);
    QFETCH(QByteArray, line);

    QVERIFY(Start());
    RingUp(qty, name, price);
    // Deleting sends the line a second time after its prefix, so both ways of writing it are
    // checked with the same bytes.
    Delete(0);
    Cancel();
    QTRY_COMPARE(client->received, StartLine + line + "(Delete) " + line + CancelLine);
}

void tst_POSController::shutdownVoidsOpenSale_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<QByteArray>("stream");

    QTest::newRow("sale open") << true << (StartLine + Line("Tea", 3, 15) + CancelLine);
    // The sale has already been closed by its payment, so shutdown must add nothing after the
    // totals.
    QTest::newRow("no sale open") << false << (StartLine + Line("Tea", 3, 15) + Totals(15, 15, 0));
}

void tst_POSController::shutdownVoidsOpenSale()
{
    QFETCH(bool, open);
    QFETCH(QByteArray, stream);

    QVERIFY(Start());
    RingUp(3, "Tea", 5);
    if (!open)
        Cash(0);
    controller->Shutdown(1000);
    // Checked with no event processing in between: the controller has to be idle by the time
    // Shutdown() returns.
    QVERIFY(InIdle());
    QTRY_COMPARE(client->received, stream);
}

// Supplies main() with the application object that the event processing above depends on. As the
// Q_OBJECT class is defined in a .cpp file, its generated moc code has to be included after it.
QTEST_MAIN(tst_POSController)
#include "tst_poscontroller.moc"
