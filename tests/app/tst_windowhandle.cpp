// The window's handle: each request presses the real buttons and says
// whether the till took it, and the state it reads is the till's own. A lane
// with no window takes the same requests the same way and streams the same
// bytes.

#include <QtTest>

#include <numeric>

#include "app/MainWindow.h"
#include "drive/TillHandle.h"
#include "lane/LaneHandle.h"
#include "tests/shared/FreePort.h"
#include "tests/shared/StreamClient.h"

namespace {

// One request by a short name: "key 5", "clear", "item Coffee", "delete 0",
// "cancel", "cash".
bool Request(TillHandle &handle, const QString &request)
{
    const QString word = request.section(QLatin1Char(' '), 0, 0);
    // Everything after the first space stays one argument, so an item name with spaces in it is
    // kept whole; for a lone word such as "clear" it is empty.
    const QString rest = request.section(QLatin1Char(' '), 1);
    if (word == QLatin1String("key"))
        return handle.PressKey(rest);
    if (word == QLatin1String("clear"))
        return handle.Clear();
    if (word == QLatin1String("item"))
        return handle.RingUp(rest);
    // toInt turns text that is no number into 0, which is the first row, so the table must give
    // the row in digits.
    if (word == QLatin1String("delete"))
        return handle.Delete(rest.toInt());
    if (word == QLatin1String("cancel"))
        return handle.Cancel();
    if (word == QLatin1String("cash"))
        return handle.Cash();
    // Ends the program, so that a mistyped word in the table cannot pass as a request the till
    // refused.
    qFatal("no request %s", qPrintable(request));
}

} // namespace

class tst_WindowHandle : public QObject
{
    Q_OBJECT
private slots:
    void requestsSayWhetherTaken_data();
    void requestsSayWhetherTaken();
};

void tst_WindowHandle::requestsSayWhetherTaken_data()
{
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("taken"); // one letter a request: y or n
    QTest::addColumn<qulonglong>("count");
    QTest::addColumn<QVector<qulonglong>>("lines");
    QTest::addColumn<bool>("open");

    // 1 and seven times 00 make 100000000000000. One more 0 is taken, the next is refused and
    // changes nothing, so <- brings the count back to 100000000000000; x is no key.
    QStringList toLimit = {"key 1"};
    for (int i = 0; i < 7; ++i)
        toLimit << "key 00";
    QTest::newRow("keypad up to its limit and past it")
        << toLimit + QStringList{"key 0", "key 0", "key <-", "key x"} << "yyyyyyyyynyn" << 100000000000000ULL
        << QVector<qulonglong>() << false;
    QTest::newRow("no sale to end") << QStringList{"cancel", "cash", "clear"} << "nny" << 0ULL
                                    << QVector<qulonglong>() << false;
    // Key 2 before Coffee makes a line of 10. The 9 typed next is less than that, so cash is
    // refused and both the 9 and the line stay.
    QTest::newRow("short cash keeps the sale")
        << QStringList{"key 2", "item Coffee", "key 9", "cash"} << "yyyn" << 9ULL << QVector<qulonglong>{10}
        << true;
    QTest::newRow("paid") << QStringList{"item Coffee", "key 2", "key 0", "cash"} << "yyyy" << 0ULL
                          << QVector<qulonglong>() << false;
    // Rows count from 0, so with two rows 2 is one past the end. Deleting row 0 takes Tea away and
    // leaves the 6 of Beer.
    QTest::newRow("no such row, then the row")
        << QStringList{"item Tea", "item Beer", "delete 2", "delete -1", "delete 0"} << "yynny" << 0ULL
        << QVector<qulonglong>{6} << true;
    QTest::newRow("no such item") << QStringList{"item Hamburger", "item Cofee"} << "nn" << 0ULL
                                  << QVector<qulonglong>() << false;
    // Deleting the last row does not end the sale, so the first cancel is still taken; the second
    // finds no sale.
    QTest::newRow("cancel with every row gone")
        << QStringList{"item Tea", "delete 0", "cancel", "cancel"} << "yyyn" << 0ULL << QVector<qulonglong>()
        << false;
}

void tst_WindowHandle::requestsSayWhetherTaken()
{
    QFETCH(QStringList, requests);
    QFETCH(QString, taken);
    QFETCH(qulonglong, count);
    QFETCH(QVector<qulonglong>, lines);
    QFETCH(bool, open);

    StreamSettings settings;
    settings.listenAddress = QHostAddress(QHostAddress::LocalHost);
    settings.Port = FreePort();
    MainWindow window(settings);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    StreamSettings laneSettings = settings;
    laneSettings.Port = FreePort(); // not the window's, which is listened on
    LaneHandle lane(nullptr, laneSettings, nullptr);
    StreamClient windowClient(settings.Port);
    StreamClient laneClient(laneSettings.Port);

    for (TillHandle *handle : {&window.Handle(), static_cast<TillHandle *>(&lane)}) {
        const char *which = handle == &lane ? "lane" : "window";
        QVERIFY2(handle->Serving(), which);
        // The requests wait until the client is counted, so that it is there for the first bytes
        // they cause.
        QTRY_COMPARE(handle->ClientCount(), 1);
        QString answers;
        for (const QString &request : requests)
            answers += Request(*handle, request) ? QLatin1Char('y') : QLatin1Char('n');
        QVERIFY2(answers == taken, qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(which), answers)));
        QVERIFY2(handle->KeypadCount() == count, which);
        QVERIFY2(handle->LineTotals() == lines, which);
        // Starting from 0ULL makes the sum run in unsigned 64 bits; a plain 0 would add in int.
        QVERIFY2(handle->Total() == std::accumulate(lines.cbegin(), lines.cend(), 0ULL), which);
        QVERIFY2(handle->SaleOpen() == open, which);
    }
    // Bytes reach the clients through the event loop, so the comparison is repeated until both
    // have the same or the time is up.
    QTRY_COMPARE(laneClient.received, windowClient.received);
}

QTEST_MAIN(tst_WindowHandle)
#include "tst_windowhandle.moc"
