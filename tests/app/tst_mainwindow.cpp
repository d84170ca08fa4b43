// The till as the operator and a client see it: clicks on the real window's
// buttons, the bytes a real TCP client on port 8081 receives, and where and in
// which colours the window draws its parts.

#include <QAbstractButton>
#include <QLabel>
#include <QScrollBar>
#include <QToolTip>
#include <QTableView>
#include <QTcpServer>
#include <QTextEdit>
#include <QtTest>

#include <memory>

#include "resources/Appearance.h"
#include "app/MainPanel.h"
#include "app/MainWindow.h"
#include "tests/shared/TestFormat.h"
#include "pos/POSController.h"
#include "pos/TCPOutput.h"
#include "tests/shared/Clicks.h"
#include "tests/shared/ModalBoxCloser.h"
#include "tests/shared/PaintLog.h"
#include "tests/shared/ServerSide.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"
#include "widgets/ElidingLabel.h"
#include "widgets/TavButton.h"
#include "widgets/TavHelpButton.h"
#include "widgets/TavInfoButton.h"

// Runs each sale against a freshly built and shown window, driving it through Click(), Type() and
// ClickRow() as an operator would. Connect() attaches real TCP clients, and the tests then compare
// the full bytes received with texts put together from the shared stream helpers. The window and
// the count of connected clients are the state the tests share; init() renews both before every
// test and cleanup() destroys the window after it. The later tests leave the stream aside and
// check the top strip, the widgets' rectangles, sampled pixels and the about box.
class tst_MainWindow : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test finds these three by name: initTestCase() runs once before all tests, init() and
    // cleanup() around each test function and, where a _data function supplies rows, around each
    // row.
    void initTestCase();
    void init();
    void cleanup();

    void workedExample();
    void cancelledSale();
    void itemWrittenBeforeTheButtonRepaints();
    void cashShortThenNothingTyped();
    void everyRowDeletedThenCash();
    void cancelAndCashWithoutSaleWriteNothing();
    void twoClientsReceiveIdenticalBytes();
    void lateClientReceivesOnlyLaterLines();
    void eachDeleteNeedsAFreshChoice();
    void newestLineInSight();
    void notListening_data();
    void notListening();
    void faultsOnSaidInTheStrip();
    void stripElidedWhereItDoesNotFit_data();
    void stripElidedWhereItDoesNotFit();

    void geometry_data();
    void geometry();
    void colours_data();
    void colours();
    void aboutBox();

private:
    // QVERIFY inside a helper returns from the helper only. The failure is recorded, but the
    // calling test goes on with its next step, so the first failure reported is the one to look
    // at.
    void Click(const QString &text);
    void Type(const QString &digits);
    void ClickRow(int row);
    std::unique_ptr<StreamClient> Connect();
    int ConnectedClients() const;
    ElidingLabel *AddressLabel() const;

    std::unique_ptr<MainWindow> window;
    // Number of Connect() calls in the current test. It never goes down, so a test has to keep its
    // clients alive for as long as it still calls Connect().
    int clients = 0;
};

void tst_MainWindow::initTestCase()
{
    // Done once and before init() builds the first window, so every window of the run is created
    // under the same appearance.
    InstallAppearance(*qApp);
}

void tst_MainWindow::init()
{
    window = std::make_unique<MainWindow>(WithTestFormat(StreamSettings()));
    window->show();
    // Clicks, positions and visibility checks need a window that is really on screen, so no test
    // starts before it is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    clients = 0;
}

void tst_MainWindow::cleanup()
{
    // An assignment in init() alone would build the new window before destroying the old one, and
    // the new till would start while port 8081 is still held. Resetting here frees the port first.
    window.reset();
}

void tst_MainWindow::Click(const QString &text)
{
    QAbstractButton *button = FindButton(*window, text);
    // Item buttons are only visible while their category's page is shown, so a test that forgets
    // to click the category fails here, with the button's text as the message.
    QVERIFY2(button && button->isVisible(), qPrintable(text));
    QTest::mouseClick(button, Qt::LeftButton);
}

void tst_MainWindow::Type(const QString &digits)
{
    QVERIFY2(ClickKeys(*window, digits), qPrintable(digits));
}

void tst_MainWindow::ClickRow(int row)
{
    auto *view = window->findChild<QTableView *>();
    QVERIFY(view);
    // The leading :: picks the shared helper; without it the name would resolve to this member
    // function. Rows count from 0.
    QVERIFY(::ClickRow(*view, row));
}

int tst_MainWindow::ConnectedClients() const
{
    return StreamClients(*window);
}

// Gives null unless the window has exactly one ElidingLabel, so a second one makes the tests fail
// at their null check instead of checking whichever label comes first.
ElidingLabel *tst_MainWindow::AddressLabel() const
{
    const auto labels = window->findChildren<ElidingLabel *>();
    return labels.size() == 1 ? labels.first() : nullptr;
}

// Returns once the till has accepted the connection, so that the client sees
// everything written from now on.
std::unique_ptr<StreamClient> tst_MainWindow::Connect()
{
    auto client = std::make_unique<StreamClient>(8081);
    ++clients;
    // QTRY_COMPARE leaves the enclosing function with a plain return, which does not compile in a
    // function that returns a pointer; the void lambda gives it something to return from. The
    // expected number is the running total, so a second Connect() waits for two clients.
    [&] { QTRY_COMPARE(ConnectedClients(), clients); }();
    return client;
}

// The typed 2 applies to Coffee alone: 2 x 5 = 10. With Sandwich at 8 and Apple Pie at 90 the
// ticket stands at 108; row 1 is the Sandwich, and deleting it leaves 100. Paying 1000 gives 900
// back.
void tst_MainWindow::workedExample()
{
    auto client = Connect();
    Type("2");
    Click("Drinks");
    Click("Coffee");
    Click("Lunch");
    Click("Sandwich");
    Click("Others");
    Click("Apple Pie");
    ClickRow(1);
    Click("Delete");
    Type("1000");
    Click("Cash");

    const QByteArray expected = StartLine + Line("Coffee", 2, 10) + Line("Sandwich", 1, 8)
        + Line("Apple Pie", 1, 90) + "(Delete) " + Line("Sandwich", 1, 8) + Totals(100, 1000, 900);
    // The expected text comes from shared helpers, so this fixed length notices when one of them
    // changes by accident.
    QCOMPARE(expected.size(), 172);
    // Waits for the length first, because the bytes arrive through the event loop; the content is
    // then compared once.
    QTRY_COMPARE(client->received.size(), expected.size());
    QCOMPARE(client->received, expected);

    auto *message = window->findChild<QTextEdit *>();
    const QString shown = message->toPlainText();
    QVERIFY2(shown.contains(QLatin1String("Total: $100")) && shown.contains(QLatin1String("Paid: $1,000"))
                 && shown.contains(QLatin1String("Balance: $900")),
             qPrintable(shown));
    // A paid sale leaves no rows behind on the ticket.
    QCOMPARE(window->findChild<QTableView *>()->model()->rowCount(), 0);
}

void tst_MainWindow::cancelledSale()
{
    auto client = Connect();
    Type("3");
    Click("Drinks");
    Click("Tea");
    Click("Cancel");

    // Cancelling writes the one cancel line and no delete line for the Tea still on the ticket.
    const QByteArray expected = StartLine + Line("Tea", 3, 15) + CancelLine;
    QTRY_COMPARE(client->received, expected);
    QCOMPARE(window->findChild<QTextEdit *>()->toPlainText(), QStringLiteral("Canceled"));
}

// A mouse click on an item has written the item line by the time the
// button is first drawn up again, and the button is drawn up after it.
void tst_MainWindow::itemWrittenBeforeTheButtonRepaints()
{
    auto client = Connect();
    Type("2");
    Click("Drinks");
    QAbstractButton *coffee = FindButton(*window, QStringLiteral("Coffee"));
    auto *controller = window->findChild<POSController *>();
    QVERIFY(coffee && controller);

    QStringList log;
    // The PaintLog is also the context object of both connections, so they end with it. It is
    // declared after log and therefore destroyed first, which keeps the lambdas from writing to a
    // list that is gone.
    const auto paints = std::make_unique<PaintLog>(*coffee, log);
    connect(coffee, &QAbstractButton::pressed, paints.get(), [&log] { log << QStringLiteral("pressed"); });
    connect(controller, &POSController::Item, paints.get(), [&log] { log << QStringLiteral("item written"); });
    QTest::mouseClick(coffee, Qt::LeftButton);

    // The page that Drinks showed may still be drawn before the press.
    const int pressed = log.indexOf(QStringLiteral("pressed"));
    // For a log of "paint up, pressed, item written, paint up", pressed is 1 and written is 2, so
    // the slice checked is just "pressed" and the early paint does not count. An item not written
    // by the time mouseClick returns gives -1 and fails.
    const int written = log.indexOf(QStringLiteral("item written"));
    QVERIFY2(pressed >= 0 && written > pressed && !log.mid(pressed, written - pressed).contains(QStringLiteral("paint up")),
             qPrintable(log.join(", ")));
    // The repaint may come only when the event loop runs again, hence the wait.
    QTRY_VERIFY2(log.mid(written).contains(QStringLiteral("paint up")), qPrintable(log.join(", ")));
    QTRY_COMPARE(client->received, StartLine + Line("Coffee", 2, 10));
}

void tst_MainWindow::cashShortThenNothingTyped()
{
    auto client = Connect();
    Click("Others");
    Click("Apple Pie");
    Type("89");
    Click("Cash");
    // Refused: the amount stays on the display for the operator to correct.
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("NumDisplay"))->text(), QStringLiteral("89"));
    Click("Clear");
    // With nothing typed, Cash takes the exact total: 90 paid, 0 back. The refused attempt with 89
    // leaves no trace in the expected stream.
    Click("Cash");

    const QByteArray expected = StartLine + Line("Apple Pie", 1, 90) + Totals(90, 90, 0);
    QTRY_COMPARE(client->received, expected);
}

void tst_MainWindow::everyRowDeletedThenCash()
{
    auto client = Connect();
    Click("Lunch");
    Click("Pizza");
    Click("Steak");
    ClickRow(0);
    Click("Delete");
    // Row 0 again: once Pizza is gone, Steak has moved up into its place.
    ClickRow(0);
    Click("Delete");
    Click("Cash");

    // A sale whose rows are all deleted is still open, so Cash ends it with zero totals; this
    // differs from Cash with no sale begun, which writes nothing.
    const QByteArray expected = StartLine + Line("Pizza", 1, 6) + Line("Steak", 1, 22)
        + "(Delete) " + Line("Pizza", 1, 6) + "(Delete) " + Line("Steak", 1, 22) + Totals(0, 0, 0);
    QTRY_COMPARE(client->received, expected);
}

void tst_MainWindow::cancelAndCashWithoutSaleWriteNothing()
{
    auto client = Connect();
    Type("5");
    Click("Cancel");
    Click("Cash");
    Click("Delete");
    // The typed count survives, so the next item is rung up with it; the
    // stream then starts with that item's sale, with nothing before it.
    Click("Lunch");
    Click("Pasta");

    // Pasta costs 15, so the surviving count gives 5 x 15 = 75. Had Cancel cleared it, the line
    // would be for 1 at 15.
    const QByteArray expected = StartLine + Line("Pasta", 5, 75);
    QTRY_COMPARE(client->received, expected);
}

void tst_MainWindow::twoClientsReceiveIdenticalBytes()
{
    auto first = Connect();
    auto second = Connect();
    // Typed before an item, the number is a count: 1000 x 6 = 6000. The item uses it up; if it
    // stayed for Cash it would be a payment of 1000 against 6000 and be refused.
    Type("1000");
    Click("Lunch");
    Click("Fried Chicken");
    Click("Cash");

    const QByteArray expected = StartLine + Line("Fried Chicken", 1000, 6000) + Totals(6000, 6000, 0);
    QTRY_COMPARE(first->received, expected);
    QTRY_COMPARE(second->received, expected);
}

void tst_MainWindow::lateClientReceivesOnlyLaterLines()
{
    auto early = Connect();
    Click("Drinks");
    Click("Coke");
    // Makes sure the Coke line has gone out before the second client connects, so that it cannot
    // belong to what that client receives.
    QTRY_COMPARE(early->received, StartLine + Line("Coke", 1, 1));

    auto late = Connect();
    Click("Water");
    Click("Cash");

    // The totals cover the whole sale, 1 + 3 = 4, although the late client never saw the Coke
    // line.
    const QByteArray later = Line("Water", 1, 3) + Totals(4, 4, 0);
    QTRY_COMPARE(late->received, later);
    QTRY_COMPARE(early->received, StartLine + Line("Coke", 1, 1) + later);
}

void tst_MainWindow::eachDeleteNeedsAFreshChoice()
{
    auto client = Connect();
    Click("Drinks");
    Click("Coke");
    Click("Sprite");
    Click("Tea");
    ClickRow(0);
    Click("Delete");
    // Nothing is chosen now, so the second press deletes nothing.
    Click("Delete");
    Click("Cash");

    // 1 + 2 + 5 = 8, less the deleted Coke, is 7. If the second press had deleted the row that
    // moved up, a Sprite line would follow and the total would be 5.
    const QByteArray expected = StartLine + Line("Coke", 1, 1) + Line("Sprite", 1, 2) + Line("Tea", 1, 5)
        + "(Delete) " + Line("Coke", 1, 1) + Totals(7, 7, 0);
    QTRY_COMPARE(client->received, expected);
}

void tst_MainWindow::newestLineInSight()
{
    auto *view = window->findChild<QTableView *>();
    const QStringList items = {"Coke", "Sprite", "Tea", "Water", "Beer", "Coffee", "Coke", "Tea"};
    Click("Drinks");
    for (int row = 0; row < items.size(); ++row) {
        Click(items[row]);
        // visualRect() is in viewport coordinates, so it is compared with the viewport's rectangle
        // and not the view's. There is no waiting: the view must have scrolled by the time the
        // click returns.
        const QRect newest = view->visualRect(view->model()->index(row, 0));
        QVERIFY2(view->viewport()->rect().contains(newest), qPrintable(QString::number(row)));
    }
    // Eight rows are more than the view holds, so it did have to scroll.
    QVERIFY(view->verticalScrollBar()->isVisible());
}

void tst_MainWindow::notListening_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("reason");

    // Both rows are given the same system text, but only the second reason quotes it; a taken port
    // is described without it.
    QTest::newRow("taken") << int(QAbstractSocket::AddressInUseError) << "port 8081 is taken";
    QTest::newRow("refused") << int(QAbstractSocket::SocketAccessError)
                             << "port 8081 cannot be opened (The address is protected)";
}

void tst_MainWindow::notListening()
{
    QFETCH(int, error);
    QFETCH(QString, reason);
    QCOMPARE(NotListeningReason(8081, QAbstractSocket::SocketError(error), QStringLiteral("The address is protected")),
             reason);

    // Only a taken port can be staged here with a second server, so the other row ends after the
    // text check.
    if (error != QAbstractSocket::AddressInUseError)
        return;
    // Another program holds the port when the till starts.
    window.reset();
    // The window from init() had to go first, since it held 8081 itself and listen() would fail.
    // The holder lives to the end of this function, so the port is free again for the next test.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 8081));
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ElidingLabel *label = AddressLabel();
    QVERIFY(label);
    QCOMPARE(label->ShownText(), QStringLiteral("IP address: port 8081 is taken, no client can connect"));
    QVERIFY(!window->findChild<TCPOutput *>()->IsListening());
}

// A till that puts faults on its stream says so first in the top strip; the
// plain till says nothing of them.
void tst_MainWindow::faultsOnSaidInTheStrip()
{
    QVERIFY(AddressLabel());
    // Leaving off the first letter matches both "Faults" and "faults".
    QVERIFY2(!AddressLabel()->text().contains(QLatin1String("aults")), qPrintable(AddressLabel()->text()));

    window.reset();
    StreamSettings settings;
    settings.listenAddress = QHostAddress(QHostAddress::LocalHost);
    // Port 0 asks the system for a free port. The strip is expected to show the 0 from the
    // settings.
    settings.Port = 0;
    // An empty result means the rule was accepted; the parsed rules go straight into the settings
    // the window is built from.
    QVERIFY(ParseFaultRules(QStringLiteral("drop=0.1"), settings.faults.rules).isEmpty());
    window = std::make_unique<MainWindow>(settings, nullptr);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ElidingLabel *label = AddressLabel();
    QVERIFY(label);
    QCOMPARE(label->ShownText(), QStringLiteral("Faults on \u00b7 IP address: 127.0.0.1:0"));
}

void tst_MainWindow::stripElidedWhereItDoesNotFit_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("elided");

    QTest::newRow("fits") << "port 8081 is taken" << false;
    QString addresses;
    for (int i = 1; i <= 40; ++i)
        addresses += QStringLiteral("10.0.%1.%1:8081, ").arg(i);
    QTest::newRow("too long") << addresses << true;
}

void tst_MainWindow::stripElidedWhereItDoesNotFit()
{
    QFETCH(QString, reason);
    QFETCH(bool, elided);

    // Calls the panel directly, so any reason can be shown without a port that really fails to
    // open.
    window->findChild<MainPanel *>()->ShowNotListening(reason);
    ElidingLabel *label = AddressLabel();
    QVERIFY(label);
    const QString full = QStringLiteral("IP address: %1, no client can connect").arg(reason);
    QCOMPARE(label->text(), full);
    auto *info = window->findChild<TavInfoButton *>();
    // The buttons keep their place at the strip's right end.
    QTRY_COMPARE(QRect(info->mapTo(window.get(), QPoint(0, 0)), info->size()), QRect(536, 11, 18, 18));
    QVERIFY(label->geometry().right() < info->geometry().left());
    QTRY_COMPARE(label->IsElided(), elided);
    // Sends the tooltip request by hand instead of hovering and waiting for the system's delay. A
    // text that fits must not bring up a tip, while an elided one must show the full text.
    QHelpEvent help(QEvent::ToolTip, label->rect().center(), label->mapToGlobal(label->rect().center()));
    QApplication::sendEvent(label, &help);
    if (!elided) {
        QCOMPARE(label->ShownText(), full);
        QVERIFY(!QToolTip::isVisible());
        return;
    }
    const QString shown = label->ShownText();
    QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
    // Without the closing ellipsis, what is shown must be a beginning of the full text: it is cut
    // at the end, not in the middle.
    QVERIFY(full.startsWith(shown.chopped(1)));
    QVERIFY(label->fontMetrics().horizontalAdvance(shown) <= label->contentsRect().width());
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), full);
    // The tooltip belongs to the application, not to this window, so it is closed here to keep it
    // out of later tests.
    QToolTip::hideText();
}

void tst_MainWindow::geometry_data()
{
    // Rectangles in window coordinates: the panel starts at (16, 10) inside
    // the window's margins; the columns sit at the panel's bottom.
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QRect>("expected");

    // The panel's top margin plus the 36 pixels above the columns, so both columns start at y =
    // 46.
    const int top = 10 + 36;
    QTest::newRow("ticket view") << "ticket" << "" << QRect(24, top + 10, 292, 127);
    QTest::newRow("number display") << "NumDisplay" << "" << QRect(24, top + 141, 292, 40);
    QTest::newRow("message area") << "message" << "" << QRect(16, top + 195, 308, 73);
    QTest::newRow("info button") << "info" << "" << QRect(536, 11, 18, 18);
    QTest::newRow("help button") << "help" << "" << QRect(568, 11, 18, 18);
    // A width of -1 means that it depends on the text; geometry() then puts in the actual width
    // and checks position and height only.
    QTest::newRow("address label") << "address" << "" << QRect(25, 10, -1, 20);

    const QStringList keys = {"7", "8", "9", "4", "5", "6", "1", "2", "3", "0", "00", "<-"};
    // Three keys to a row, 4 pixels apart. Key "5" is i = 4, so column 1 and row 1: x = 16 + 104 =
    // 120, y = 46 + 274 + 28 = 348.
    for (int i = 0; i < keys.size(); ++i) {
        const QRect rect(16 + (i % 3) * 104, top + 274 + (i / 3) * 28, 100, 24);
        QTest::addRow("key %s", qPrintable(keys[i])) << keys[i] << "" << rect;
    }
    const QStringList controls = {"Delete", "Clear", "Cancel", "Cash"};
    for (int i = 0; i < controls.size(); ++i)
        QTest::addRow("control %s", qPrintable(controls[i]))
            << controls[i] << "" << QRect(16 + i * 78, top + 390, 74, 28);

    const QStringList categories = {"Lunch", "Drinks", "Others"};
    const QStringList items = {"Sandwich", "Hamberger", "Pizza", "Pasta", "Steak", "Fried Chicken",
                               "Coke", "Sprite", "Tea", "Water", "Beer", "Coffee",
                               "Cheese Cake", "Tiramisu", "Carrot Cake", "Apple Pie", "Chocolate Brownie", "Sundae"};
    for (int c = 0; c < categories.size(); ++c)
        QTest::addRow("category %s", qPrintable(categories[c]))
            << categories[c] << "" << QRect(332 + c * 86, top, 82, 40);
    // The order of items matters: six to each category, filled in two columns. Apple Pie is i =
    // 15, so category 2 (Others) and n = 3, which gives x = 332 + 129 = 461 and y = 46 + 47 + 125
    // = 218.
    for (int i = 0; i < items.size(); ++i) {
        const int n = i % 6;
        const QRect rect(332 + (n % 2) * 129, top + 47 + (n / 2) * 125, 125, 121);
        QTest::addRow("item %s", qPrintable(items[i])) << items[i] << categories[i / 6] << rect;
    }
}

void tst_MainWindow::geometry()
{
    QFETCH(QString, widget);
    QFETCH(QString, category);
    QFETCH(QRect, expected);

    QCOMPARE(window->size(), QSize(602, 480));
    QCOMPARE(window->minimumSize(), window->maximumSize());
    if (!category.isEmpty())
        Click(category);

    // The widget column holds a keyword for parts without a button text; anything else is taken as
    // the text of a button.
    QWidget *w = nullptr;
    if (widget == QLatin1String("ticket"))
        w = window->findChild<QTableView *>();
    else if (widget == QLatin1String("message"))
        w = window->findChild<QTextEdit *>();
    else if (widget == QLatin1String("info"))
        w = window->findChild<TavInfoButton *>();
    else if (widget == QLatin1String("help"))
        w = window->findChild<TavHelpButton *>();
    else if (widget == QLatin1String("NumDisplay"))
        w = window->findChild<QLabel *>(widget);
    else if (widget == QLatin1String("address")) {
        const auto labels = window->findChildren<QLabel *>();
        for (QLabel *label : labels)
            if (label->text().startsWith(QLatin1String("IP address: ")))
                w = label;
        QVERIFY(w);
        // The label's own width is accepted below as the expected one, so this is the check that
        // would notice a label cut short.
        QVERIFY(!qobject_cast<ElidingLabel *>(w)->IsElided());
    } else
        w = FindButton(*window, widget);
    QVERIFY(w);
    QTRY_VERIFY(w->isVisible());

    const QRect actual(w->mapTo(window.get(), QPoint(0, 0)), w->size());
    if (expected.width() < 0) // the address label is as wide as its text
        expected.setWidth(actual.width());
    QCOMPARE(actual, expected);
}

void tst_MainWindow::colours_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QColor>("expected");

    // The points depend on the rectangles in geometry_data() and must move with them. The ticket
    // box, for instance, is sampled at x = 19 because the view inside it starts at 24, and the key
    // face near the left edge of "7", away from its centre.
    QTest::newRow("window background, top margin") << QPoint(300, 3) << QColor("#EEEEEE");
    QTest::newRow("window background, bottom margin") << QPoint(300, 474) << QColor("#EEEEEE");
    QTest::newRow("ticket box") << QPoint(19, 120) << QColor("#E3E6E8");
    QTest::newRow("ticket header") << QPoint(144, 70) << QColor("#D9DBDB");
    QTest::newRow("ticket body") << QPoint(144, 150) << QColor("#EEEEEE");
    QTest::newRow("number display") << QPoint(60, 207) << QColor("#F7F7F7");
    QTest::newRow("message area") << QPoint(200, 290) << QColor("#E9EEF2");
    QTest::newRow("key face") << QPoint(26, 332) << QColor("#F5F6FA");
    QTest::newRow("item button face") << QPoint(345, 160) << QColor("#F5F6FA");
}

void tst_MainWindow::colours()
{
    QFETCH(QPoint, point);
    QFETCH(QColor, expected);

    const QImage image = window->grab().toImage();
    // The image is measured in device pixels, so on a scaled display this fails before a wrong
    // pixel is sampled.
    QCOMPARE(image.size(), QSize(602, 480));
    QCOMPARE(image.pixelColor(point).name(), expected.name());
}

void tst_MainWindow::aboutBox()
{
    // Has to exist before the click: a modal box keeps mouseClick from returning until it is
    // closed. What the box showed is read from here afterwards.
    ModalBoxCloser box;
    QTest::mouseClick(window->findChild<TavInfoButton *>(), Qt::LeftButton);

    QVERIFY(box.found);
    QCOMPARE(box.title, QStringLiteral("Tilvara"));
    QVERIFY2(box.text.startsWith(QLatin1String("<H3>Tilvara Version 1.0.0-0006</H3><p>")), qPrintable(box.text));
    QVERIFY2(box.text.contains(QLatin1String("2018")), qPrintable(box.text));
}

// Supplies a main() with the application object that widgets need. The .moc include below is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
