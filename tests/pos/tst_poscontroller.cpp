#include "app/MainPanel.h"
#include "panels/NumPad.h"
#include "pos/POSController.h"
#include "pos/POSModel.h"
#include "pos/TCPOutput.h"

#include "tests/pos/StreamClient.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QState>
#include <QStateMachine>
#include <QtTest>

#include <climits>
#include <memory>

namespace {

const QString Unpaid = QStringLiteral("<span style=\"color: red\">Total: $%1</span><br/>Paid: --");
const QString Paid = QStringLiteral("<span style=\"color: red\">Total: $%1</span><br/>"
                                    "Paid: $%2<br/>Balance: $%3");

} // namespace

// The controller wired to a real main panel and model as the main window does
// it, watched through the panel's signals, the message relay and a client on
// an ephemeral port.
class tst_POSController : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void workedExample();
    void cancelThenNextTransaction();
    void guardsOutsideTransaction_data();
    void guardsOutsideTransaction();
    void cashBelowTotalThenEnough_data();
    void cashBelowTotalThenEnough();
    void everyRowDeleted_data();
    void everyRowDeleted();
    void keypadClearedOnlyWhenSaleEnds();
    void overflowingItemRefused_data();
    void overflowingItemRefused();
    void namesAndNumbersOnStream_data();
    void namesAndNumbersOnStream();

private:
    bool InTransaction() const { return machine->configuration().contains(inTransaction); }
    bool InIdle() const { return machine->configuration().contains(idle); }
    // Lets the machine enter Idle and a client connect to the stream.
    bool Start();
    void Type(const QString &key);
    // One operator action each: the panel's signal, then the return to the
    // event loop that every real click ends with.
    void RingUp(qulonglong qty, const QString &name, int price);
    void Delete(int row);
    void Cancel();
    void Cash(qulonglong cash);

    std::unique_ptr<QWidget> window;
    MainPanel *panel = nullptr;
    POSController *controller = nullptr;
    POSModel *model = nullptr;
    QStateMachine *machine = nullptr;
    QAbstractState *idle = nullptr;
    QAbstractState *inTransaction = nullptr;
    std::unique_ptr<StreamClient> client;
    std::unique_ptr<QSignalSpy> messages;
};

void tst_POSController::init()
{
    window.reset(new QWidget);
    panel = new MainPanel(window.get());
    controller = new POSController(window.get(), 0);
    model = new POSModel(window.get());
    panel->SetModel(model->GetModel());
    controller->ConnectPanel(panel);
    controller->ConnectModel(model);

    machine = controller->findChild<QStateMachine *>();
    QVERIFY(machine);
    idle = machine->initialState();
    const QList<QState *> states = machine->findChildren<QState *>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(states.size(), 2);
    inTransaction = states[0] == idle ? states[1] : states[0];
    messages.reset(new QSignalSpy(controller, &POSController::UpdateMessage));
}

void tst_POSController::cleanup()
{
    messages.reset();
    client.reset();
    window.reset();
}

bool tst_POSController::Start()
{
    TCPOutput *output = controller->findChild<TCPOutput *>();
    if (!output || output->ServerPort() == 0)
        return false;
    client.reset(new StreamClient(output->ServerPort()));
    const auto accepted = [this] { return controller->findChildren<QTcpSocket *>().size() == 1; };
    [&] {
        QTRY_VERIFY(InIdle());
        QTRY_VERIFY(accepted());
    }();
    return InIdle() && accepted();
}

void tst_POSController::Type(const QString &key)
{
    NumPad *pad = panel->findChild<NumPad *>();
    QVERIFY(pad);
    for (QAbstractButton *button : pad->findChildren<QAbstractButton *>())
        if (button->text() == key) {
            button->click();
            return;
        }
    QFAIL("no such key");
}

void tst_POSController::RingUp(qulonglong qty, const QString &name, int price)
{
    emit panel->Item(qty, name, price);
    QCoreApplication::processEvents();
}

void tst_POSController::Delete(int row)
{
    emit panel->DeleteItem(row < 0 ? QModelIndexList() : QModelIndexList{model->GetModel()->index(row, 0)});
    QCoreApplication::processEvents();
}

void tst_POSController::Cancel()
{
    emit panel->CancelClicked();
    QCoreApplication::processEvents();
}

void tst_POSController::Cash(qulonglong cash)
{
    emit panel->CashClicked(cash);
    QCoreApplication::processEvents();
}

void tst_POSController::workedExample()
{
    QVERIFY(Start());
    emit panel->Item(2, "Coffee", 5);
    // Row, message and transition happen within the emission.
    QVERIFY(InTransaction());
    QCOMPARE(model->GetModel()->rowCount(), 1);
    QCOMPARE(messages->last()[0].toString(), Unpaid.arg("10"));
    QCoreApplication::processEvents();

    RingUp(1, "Sandwich", 8);
    RingUp(1, "Apple Pie", 90);
    Delete(-1); // nothing selected: nothing happens
    Delete(1);
    QVERIFY(InTransaction());
    Cash(1000);
    QVERIFY(InIdle());

    const QByteArray expected = StartLine + Line("Coffee", 2, 10) + Line("Sandwich", 1, 8)
        + Line("Apple Pie", 1, 90) + "(Delete) " + Line("Sandwich", 1, 8) + Totals(100, 1000, 900);
    QCOMPARE(expected.size(), 172);
    QTRY_COMPARE(client->received, expected);
    QCOMPARE(messages->last()[0].toString(), Paid.arg("100", "1,000", "900"));
    QCOMPARE(model->GetModel()->rowCount(), 0);
}

void tst_POSController::cancelThenNextTransaction()
{
    QVERIFY(Start());
    RingUp(3, "Tea", 5);
    Cancel();
    QVERIFY(InIdle());
    QCOMPARE(messages->last()[0].toString(), QString("<span style=\"color: red\">Canceled</span>"));
    QCOMPARE(model->GetModel()->rowCount(), 0);
    RingUp(1, "Coffee", 5);
    QVERIFY(InTransaction());
    QTRY_COMPARE(client->received,
                 StartLine + Line("Tea", 3, 15) + CancelLine + StartLine + Line("Coffee", 1, 5));
}

void tst_POSController::guardsOutsideTransaction_data()
{
    QTest::addColumn<bool>("beforeLoop"); // the machine has not entered Idle yet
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
        QVERIFY(machine->configuration().isEmpty());
    else
        QVERIFY(Start());
    QSignalSpy canceled(controller, &POSController::Canceled);
    QSignalSpy completed(controller, &POSController::Completed);
    if (cancel)
        emit panel->CancelClicked();
    else
        emit panel->CashClicked(cash);
    if (beforeLoop)
        QVERIFY(Start());
    QCoreApplication::processEvents();

    QVERIFY(InIdle());
    QCOMPARE(canceled.count(), 0);
    QCOMPARE(completed.count(), 0);
    QCOMPARE(messages->count(), 0);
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
    Cash(9);
    QVERIFY(InTransaction());
    QCOMPARE(messages->count(), messagesBefore);
    QCOMPARE(model->GetModel()->rowCount(), 1);

    Cash(cash);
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

    QTest::newRow("cash, nothing typed") << false << 0ULL << Totals(0, 0, 0) << Unpaid.arg("0");
    QTest::newRow("cash typed") << false << 50ULL << Totals(0, 50, 50) << Paid.arg("0", "50", "50");
    QTest::newRow("cancel") << true << 0ULL << CancelLine
                            << QString("<span style=\"color: red\">Canceled</span>");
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
    Delete(1);
    Delete(0);
    QCOMPARE(model->GetModel()->rowCount(), 0);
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

void tst_POSController::keypadClearedOnlyWhenSaleEnds()
{
    QVERIFY(Start());
    NumPad *pad = panel->findChild<NumPad *>();
    QVERIFY(pad);
    Type("4");
    QCOMPARE(pad->GetCount(), 4ULL);
    Cancel(); // no sale open: ignored, the count stays
    QCOMPARE(pad->GetCount(), 4ULL);

    RingUp(2, "Coffee", 5);
    Type("4");
    Cash(4); // below the total: the count stays for a correction
    QCOMPARE(pad->GetCount(), 44ULL);
    Cash(44);
    QVERIFY(InIdle());
    QCOMPARE(pad->GetCount(), 0ULL);
}

void tst_POSController::overflowingItemRefused_data()
{
    QTest::addColumn<int>("pies"); // lines of 10^15 Apple Pies rung up first
    QTest::addColumn<qulonglong>("qty");

    QTest::newRow("first item's line too large") << 0 << ULLONG_MAX / 90 + 1;
    QTest::newRow("205th line of 10^15 pies") << 204 << 1000000000000000ULL;
}

void tst_POSController::overflowingItemRefused()
{
    QFETCH(int, pies);
    QFETCH(qulonglong, qty);
    const qulonglong limit = 1000000000000000ULL;

    QVERIFY(Start());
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
    RingUp(qty, "Apple Pie", 90);
    QCOMPARE(items.count(), 0);
    QCOMPARE(InTransaction(), open);
    QCOMPARE(InIdle(), !open);
    QCOMPARE(messages->count(), messagesBefore);
    QCOMPARE(model->GetModel()->rowCount(), pies);
    QCOMPARE(model->GetTotal(), totalBefore);

    // The till goes on: a small item still fits, and nothing of the refused one
    // ever reached the stream.
    RingUp(1, "Tea", 5);
    Cancel();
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

    QTest::newRow("markers in name") << "50%2 off %1" << 1ULL << 5 << QByteArray("50%2 off %1 x 1\t\t\t\t$5\n");
    QTest::newRow("no separators") << "Fried Chicken" << 1000ULL << 6
                                   << QByteArray("Fried Chicken x 1000\t\t\t\t$6000\n");
    QTest::newRow("non-ASCII") << QString::fromUtf8("Crème brûlée") << 2ULL << 7
                               << QByteArray("Cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e x 2\t\t\t\t$14\n");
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
    Delete(0);
    Cancel();
    QTRY_COMPARE(client->received, StartLine + line + "(Delete) " + line + CancelLine);
}

QTEST_MAIN(tst_POSController)
#include "tst_poscontroller.moc"
