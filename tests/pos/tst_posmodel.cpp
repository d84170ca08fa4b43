/*
 * Drives a POSModel through its public calls and checks what comes out on three sides: the cells
 * of its item model, the total it computes and the signals it emits. Qt Test runs a slot ending in
 * _data first and then repeats the test of the same name once per row. Each test body builds its
 * own POSModel, so no ticket state passes from one row or test to the next. The recurring rule is
 * that a cell holds a display text and, beside it, a stored number, and that totals and deletions
 * work from the stored number.
 */
#include "pos/POSModel.h"

#include "tests/shared/StatusTexts.h"

#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

#include <climits>

class tst_POSModel : public QObject
{
    Q_OBJECT
private slots:
    void header();
    void appendItem_data();
    void appendItem();
    void equalItemsStayTwoRows();
    void finalStatus_data();
    void finalStatus();
    void removeItem();
    void removeItemIgnoresEmptyAndForeignIndexes();
    void totalReadsStoredNumbers();
    void canAppend_data();
    void canAppend();
};

void tst_POSModel::header()
{
    POSModel pos(nullptr);
    QStandardItemModel *model = pos.GetModel();
    // The item model is a QObject child of the POSModel and is deleted with it, so a pointer from
    // GetModel() must not be used after pos is gone.
    QCOMPARE(model->parent(), &pos);
    QCOMPARE(model->columnCount(), 4);
    QCOMPARE(model->rowCount(), 0);
    const QStringList labels = {"Item", "Price", "Qty", "Total"};
    // These are Qt alignment flags added up: 129 is AlignVCenter (128) plus AlignLeft (1), and 132
    // is AlignVCenter plus AlignHCenter (4).
    const QList<int> alignments = {129, 132, 132, 132};
    for (int section = 0; section < 4; ++section) {
        QCOMPARE(model->headerData(section, Qt::Horizontal).toString(), labels[section]);
        QCOMPARE(model->headerData(section, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
                 alignments[section]);
    }
}

void tst_POSModel::appendItem_data()
{
    QTest::addColumn<qulonglong>("qty");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("price");
    QTest::addColumn<QStringList>("texts");     // Item, Price, Qty, Total
    QTest::addColumn<qulonglong>("lineTotal");

    // The four texts follow the column order, and the last value is quantity times price, here 2 x
    // 5 = 10.
    QTest::newRow("coffee") << 2ULL << "Coffee" << 5 << QStringList{"Coffee", "5", "2", "10"} << 10ULL;
    QTest::newRow("grouped") << 1000ULL << "Fried Chicken" << 6
                             << QStringList{"Fried Chicken", "6", "1,000", "6,000"} << 6000ULL;
    // 10^15 x 90 = 9 x 10^16 is far past 32 bits, so the row fails if the line total passes
    // through an int on its way to the cell or the total.
    QTest::newRow("keypad limit") << 1000000000000000ULL << "Apple Pie" << 90
                                  << QStringList{"Apple Pie", "90", "1,000,000,000,000,000",
                                                 "90,000,000,000,000,000"}
                                  << 90000000000000000ULL;
    // The name holds %1 and %2, which QString::arg() would replace if the name were put into a
    // text before a later arg() call. It has to come back unchanged.
    QTest::newRow("markers and non-ASCII in name")
        << 1ULL << QString::fromUtf8("50%2 off %1 Crème") << 8
        << QStringList{QString::fromUtf8("50%2 off %1 Crème"), "8", "1", "8"} << 8ULL;
}

void tst_POSModel::appendItem()
{
    QFETCH(qulonglong, qty);
    QFETCH(QString, name);
    QFETCH(int, price);
    QFETCH(QStringList, texts);
    QFETCH(qulonglong, lineTotal);

    POSModel pos(nullptr);
    QSignalSpy messages(&pos, &POSModel::UpdateMessage);
    pos.AppendItem(qty, name, price);

    QStandardItemModel *model = pos.GetModel();
    QCOMPARE(model->rowCount(), 1);
    // Stored numbers in the order of columns 1 to 3. Column 0 is the name and has none, hence the
    // column - 1 below.
    const QList<qulonglong> stored = {qulonglong(price), qty, lineTotal};
    for (int column = 0; column < 4; ++column) {
        const QModelIndex cell = model->index(0, column);
        QCOMPARE(cell.data(Qt::DisplayRole).toString(), texts[column]);
        QCOMPARE(cell.data(Qt::ToolTipRole).toString(), texts[column]);
        QCOMPARE(cell.data(Qt::TextAlignmentRole).toInt(), column == 0 ? 129 : 132);
        const QVariant number = cell.data(Qt::UserRole);
        if (column == 0) {
            QVERIFY(!number.isValid());
        } else {
            // The price goes in as an int but must be stored as an unsigned 64-bit number like the
            // other two. Comparing the type as well as the value catches a cell that kept the int.
            QCOMPARE(number.userType(), int(QMetaType::ULongLong));
            QCOMPARE(number.toULongLong(), stored[column - 1]);
        }
    }
    QCOMPARE(pos.GetTotal(), lineTotal);
    QCOMPARE(messages.count(), 1);
    // With a single line on the ticket, the ticket total in the message is that line's own total
    // text.
    QCOMPARE(messages[0][0].toString(), Unpaid.arg(texts[3]));
}

// Adding the same name, quantity and price again must not merge into the first row. The second
// message carries the running total, 10 + 10 = 20, and not the amount of the line just added.
void tst_POSModel::equalItemsStayTwoRows()
{
    POSModel pos(nullptr);
    QSignalSpy messages(&pos, &POSModel::UpdateMessage);
    pos.AppendItem(2, "Coffee", 5);
    pos.AppendItem(2, "Coffee", 5);
    QStandardItemModel *model = pos.GetModel();
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->index(1, 2).data().toString(), QString("2"));
    QCOMPARE(pos.GetTotal(), 20ULL);
    QCOMPARE(messages.count(), 2);
    QCOMPARE(messages[1][0].toString(), Unpaid.arg("20"));
}

void tst_POSModel::finalStatus_data()
{
    QTest::addColumn<bool>("ringUp"); // Coffee 2 x 5 and Apple Pie 1 x 90: total 100
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<qulonglong>("cash");
    QTest::addColumn<QString>("expected");

    QTest::newRow("canceled") << true << true << 0ULL << CanceledText;
    QTest::newRow("paid more") << true << false << 1000ULL << Paid.arg("100", "1,000", "900");
    QTest::newRow("paid exactly") << true << false << 100ULL << Paid.arg("100", "100", "0");
    // The change is 10^15 - 100 = 999,999,999,999,900, so both the subtraction and the grouping
    // are checked on large numbers.
    QTest::newRow("large change") << true << false << 1000000000000000ULL
                                  << Paid.arg("100", "1,000,000,000,000,000", "999,999,999,999,900");
    // On an empty ticket the cash decides the text: 0 gives the unpaid message, while 50 gives a
    // paid one with a total of 0 and all 50 as change.
    QTest::newRow("empty ticket, nothing typed") << false << false << 0ULL << Unpaid.arg("0");
    QTest::newRow("empty ticket, cash typed") << false << false << 50ULL << Paid.arg("0", "50", "50");
}

void tst_POSModel::finalStatus()
{
    QFETCH(bool, ringUp);
    QFETCH(bool, cancel);
    QFETCH(qulonglong, cash);
    QFETCH(QString, expected);

    POSModel pos(nullptr);
    if (ringUp) {
        pos.AppendItem(2, "Coffee", 5);
        pos.AppendItem(1, "Apple Pie", 90);
    }
    const int rowsBefore = pos.GetModel()->rowCount();

    // The message must be built while the ticket still holds its rows.
    QStringList messages;
    // The value -1 tells a message that never came from one that came while the ticket had 0 rows,
    // as the empty ticket rows expect.
    int rowsAtMessage = -1;
    // Connected after the appends, so their messages are not collected and the list must end up
    // with exactly one entry. The call is direct within one thread, so the row count is taken
    // while the signal is being emitted.
    connect(&pos, &POSModel::UpdateMessage, this, [&](const QString &strMessage) {
        messages << strMessage;
        rowsAtMessage = pos.GetModel()->rowCount();
    });
    if (cancel)
        pos.OnCanceled();
    else
        pos.OnCompleted(cash);

    QCOMPARE(messages, QStringList{expected});
    QCOMPARE(rowsAtMessage, rowsBefore);
    QCOMPARE(pos.GetModel()->rowCount(), 0);
    // The rows go but the four columns stay, so the same model can take the next ticket.
    QCOMPARE(pos.GetModel()->columnCount(), 4);
    QCOMPARE(pos.GetTotal(), 0ULL);
}

void tst_POSModel::removeItem()
{
    POSModel pos(nullptr);
    pos.AppendItem(2, "Coffee", 5);
    pos.AppendItem(3, "Sandwich", 8);
    pos.AppendItem(1, "Apple Pie", 90);
    QStandardItemModel *model = pos.GetModel();
    // An edit in the view changes only display texts: the deletion reports the
    // name as shown, but the quantity and price as stored.
    model->setData(model->index(1, 0), "Club Sandwich");
    // setData() writes the edit role by default, which a QStandardItem shares with the display
    // role. The number under Qt::UserRole is left as it was.
    model->setData(model->index(1, 1), "800");
    model->setData(model->index(1, 2), "30");

    QSignalSpy deleted(&pos, &POSModel::ItemDeleted);
    QSignalSpy messages(&pos, &POSModel::UpdateMessage);
    // The index points at the Total column, which shows that a cell other than the name is enough
    // to pick the row.
    pos.RemoveItem({model->index(1, 3)});

    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted[0][0].toULongLong(), 3ULL);
    QCOMPARE(deleted[0][1].toString(), QString("Club Sandwich"));
    QCOMPARE(deleted[0][2].toInt(), 8);
    // A removal is announced by ItemDeleted alone. The messages of the three appends came before
    // this spy existed.
    QCOMPARE(messages.count(), 0);
    QCOMPARE(model->rowCount(), 2);
    QCOMPARE(model->index(0, 0).data().toString(), QString("Coffee"));
    QCOMPARE(model->index(1, 0).data().toString(), QString("Apple Pie"));
    // Coffee 10 and Apple Pie 90 remain. The edited texts of the Sandwich row play no part.
    QCOMPARE(pos.GetTotal(), 100ULL);

    // Only the first index counts.
    pos.RemoveItem({model->index(1, 0), model->index(0, 0)});
    QCOMPARE(deleted.count(), 2);
    QCOMPARE(deleted[1][1].toString(), QString("Apple Pie"));
    QCOMPARE(model->rowCount(), 1);
    QCOMPARE(model->index(0, 0).data().toString(), QString("Coffee"));
}

void tst_POSModel::removeItemIgnoresEmptyAndForeignIndexes()
{
    POSModel pos(nullptr);
    pos.AppendItem(2, "Coffee", 5);
    // Index (0, 0) of this second model is valid and has the same row and column as the Coffee
    // line, so a check of validity or row number alone would delete Coffee. The index's model has
    // to be compared too.
    QStandardItemModel other(3, 4);
    QSignalSpy deleted(&pos, &POSModel::ItemDeleted);
    QSignalSpy messages(&pos, &POSModel::UpdateMessage);

    pos.RemoveItem({});
    pos.RemoveItem({QModelIndex()});
    pos.RemoveItem({other.index(0, 0)});

    QCOMPARE(deleted.count(), 0);
    QCOMPARE(messages.count(), 0);
    QCOMPARE(pos.GetModel()->rowCount(), 1);
}

void tst_POSModel::totalReadsStoredNumbers()
{
    POSModel pos(nullptr);
    QCOMPARE(pos.GetTotal(), 0ULL);
    pos.AppendItem(2, "Coffee", 5);
    pos.AppendItem(1000, "Fried Chicken", 6);
    QStandardItemModel *model = pos.GetModel();
    model->setData(model->index(1, 3), "1");
    // 2 x 5 + 1000 x 6 = 6010, although the second line now shows a total of 1.
    QCOMPARE(pos.GetTotal(), 6010ULL);
    // A row without a stored number counts as 0.
    model->appendRow({new QStandardItem("x"), new QStandardItem("1"), new QStandardItem("1"),
                      new QStandardItem("1")});
    QCOMPARE(pos.GetTotal(), 6010ULL);
}

void tst_POSModel::canAppend_data()
{
    QTest::addColumn<int>("lines");        // rows already on the ticket ...
    QTest::addColumn<qulonglong>("lineQty"); // ... each of lineQty x linePrice
    QTest::addColumn<int>("linePrice");
    QTest::addColumn<qulonglong>("qty");
    QTest::addColumn<int>("price");
    QTest::addColumn<bool>("expected");

    const qulonglong max = ULLONG_MAX;
    const qulonglong per90 = max / 90; // the largest quantity of a 90-dollar line
    // ULLONG_MAX is 18446744073709551615 and per90 x 90 is 18446744073709551600, which leaves a
    // rest of 15.
    const qulonglong rest = max - per90 * 90;
    const qulonglong limit = 1000000000000000ULL;

    QTest::newRow("ordinary") << 0 << 0ULL << 0 << 2ULL << 5 << true;
    QTest::newRow("zero quantity") << 0 << 0ULL << 0 << 0ULL << INT_MAX << true;
    QTest::newRow("line of exactly max") << 0 << 0ULL << 0 << max << 1 << true;
    QTest::newRow("line just fits") << 0 << 0ULL << 0 << per90 << 90 << true;
    // One more unit gives ULLONG_MAX + 75, which wraps to 74 in 64 bits. Comparing the wrapped
    // product with the limit would accept this line.
    QTest::newRow("line one past") << 0 << 0ULL << 0 << per90 + 1 << 90 << false;
    QTest::newRow("max times max price") << 0 << 0ULL << 0 << max << INT_MAX << false;
    // The line already on the ticket leaves room for exactly 15. A quantity of 15 at price 1 is
    // accepted, and 16 in the next row is refused.
    QTest::newRow("total reaches max") << 1 << per90 << 90 << rest << 1 << true;
    QTest::newRow("total one past max") << 1 << per90 << 90 << rest + 1 << 1 << false;
    // One such line is 9 x 10^16. 204 of them make 1.836 x 10^19, below the limit of about 1.8447
    // x 10^19, while 205 make 1.845 x 10^19.
    QTest::newRow("204th pie line fits") << 203 << limit << 90 << limit << 90 << true;
    QTest::newRow("205th pie line refused") << 204 << limit << 90 << limit << 90 << false;
    // A negative price is refused once the quantity is at least 1. With quantity 0 the line is
    // accepted whatever the sign, as the next row shows.
    QTest::newRow("negative price") << 0 << 0ULL << 0 << 1ULL << -1 << false;
    QTest::newRow("negative price, zero quantity") << 0 << 0ULL << 0 << 0ULL << -5 << true;
}

void tst_POSModel::canAppend()
{
    QFETCH(int, lines);
    QFETCH(qulonglong, lineQty);
    QFETCH(int, linePrice);
    QFETCH(qulonglong, qty);
    QFETCH(int, price);
    QFETCH(bool, expected);

    POSModel pos(nullptr);
    for (int i = 0; i < lines; ++i) {
        // The lines that fill the ticket must be acceptable themselves, so a wrong set-up fails
        // here and not as a puzzling result further down.
        QVERIFY(pos.CanAppend(lineQty, linePrice));
        pos.AppendItem(lineQty, "Apple Pie", linePrice);
    }
    const qulonglong totalBefore = pos.GetTotal();
    QCOMPARE(pos.CanAppend(qty, price), expected);
    QCOMPARE(pos.GetModel()->rowCount(), lines);
    // Asking must not change the ticket: row count and total are the same after CanAppend() as
    // before, whichever way it answered.
    QCOMPARE(pos.GetTotal(), totalBefore);
}

// Starts a QCoreApplication without a GUI, which is enough because the item model is read directly
// and not through a view. The moc include below is needed since the Q_OBJECT class is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(tst_POSModel)
#include "tst_posmodel.moc"
