// The till as the operator and a client see it: clicks on the real window's
// buttons, the bytes a real TCP client on port 8081 receives, and where and in
// which colours the window draws its parts.

#include <QLabel>
#include <QMessageBox>
#include <QTableView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "resources/Appearance.h"
#include "app/MainWindow.h"
#include "pos/TCPOutput.h"
#include "tests/pos/StreamClient.h"
#include "widgets/TavButton.h"
#include "widgets/TavHelpButton.h"
#include "widgets/TavInfoButton.h"

class TestMainWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void workedExample();
    void cancelledSale();
    void cashShortThenNothingTyped();
    void everyRowDeletedThenCash();
    void cancelAndCashWithoutSaleWriteNothing();
    void twoClientsReceiveIdenticalBytes();
    void lateClientReceivesOnlyLaterLines();

    void geometry_data();
    void geometry();
    void colours_data();
    void colours();
    void aboutBox();

private:
    TavButton *Button(const QString &text) const;
    void Click(const QString &text);
    void Type(const QString &digits);
    void ClickRow(int row);
    std::unique_ptr<StreamClient> Connect();
    int ConnectedClients() const;

    std::unique_ptr<MainWindow> window;
    int clients = 0;
};

void TestMainWindow::initTestCase()
{
    InstallAppearance(*qApp);
}

void TestMainWindow::init()
{
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    clients = 0;
}

void TestMainWindow::cleanup()
{
    window.reset();
}

TavButton *TestMainWindow::Button(const QString &text) const
{
    TavButton *found = nullptr;
    const auto buttons = window->findChildren<TavButton *>();
    for (TavButton *button : buttons) {
        if (button->text() == text) {
            if (found)
                qFatal("more than one button reads \"%s\"", qPrintable(text));
            found = button;
        }
    }
    if (!found)
        qFatal("no button reads \"%s\"", qPrintable(text));
    return found;
}

void TestMainWindow::Click(const QString &text)
{
    TavButton *button = Button(text);
    QVERIFY2(button->isVisible(), qPrintable(text));
    QTest::mouseClick(button, Qt::LeftButton);
}

void TestMainWindow::Type(const QString &digits)
{
    for (QChar digit : digits)
        Click(QString(digit));
}

void TestMainWindow::ClickRow(int row)
{
    auto *view = window->findChild<QTableView *>();
    QVERIFY(view);
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    QVERIFY(rect.isValid());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
}

int TestMainWindow::ConnectedClients() const
{
    auto *server = window->findChild<TCPOutput *>();
    return server ? server->ClientCount() : -1;
}

// Returns once the till has accepted the connection, so that the client sees
// everything written from now on.
std::unique_ptr<StreamClient> TestMainWindow::Connect()
{
    auto client = std::make_unique<StreamClient>(8081);
    ++clients;
    [&] { QTRY_COMPARE(ConnectedClients(), clients); }();
    return client;
}

void TestMainWindow::workedExample()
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
    QCOMPARE(expected.size(), 172);
    QTRY_COMPARE(client->received.size(), expected.size());
    QCOMPARE(client->received, expected);

    auto *message = window->findChild<QTextEdit *>();
    const QString shown = message->toPlainText();
    QVERIFY2(shown.contains(QLatin1String("Total: $100")) && shown.contains(QLatin1String("Paid: $1,000"))
                 && shown.contains(QLatin1String("Balance: $900")),
             qPrintable(shown));
    QCOMPARE(window->findChild<QTableView *>()->model()->rowCount(), 0);
}

void TestMainWindow::cancelledSale()
{
    auto client = Connect();
    Type("3");
    Click("Drinks");
    Click("Tea");
    Click("Cancel");

    const QByteArray expected = StartLine + Line("Tea", 3, 15) + CancelLine;
    QTRY_COMPARE(client->received, expected);
    QCOMPARE(window->findChild<QTextEdit *>()->toPlainText(), QStringLiteral("Canceled"));
}

void TestMainWindow::cashShortThenNothingTyped()
{
    auto client = Connect();
    Click("Others");
    Click("Apple Pie");
    Type("89");
    Click("Cash");
    // Refused: the amount stays on the display for the operator to correct.
    QCOMPARE(window->findChild<QLabel *>(QStringLiteral("NumDisplay"))->text(), QStringLiteral("89"));
    Click("Clear");
    Click("Cash");

    const QByteArray expected = StartLine + Line("Apple Pie", 1, 90) + Totals(90, 90, 0);
    QTRY_COMPARE(client->received, expected);
}

void TestMainWindow::everyRowDeletedThenCash()
{
    auto client = Connect();
    Click("Lunch");
    Click("Pizza");
    Click("Steak");
    ClickRow(0);
    Click("Delete");
    ClickRow(0);
    Click("Delete");
    Click("Cash");

    const QByteArray expected = StartLine + Line("Pizza", 1, 6) + Line("Steak", 1, 22)
        + "(Delete) " + Line("Pizza", 1, 6) + "(Delete) " + Line("Steak", 1, 22) + Totals(0, 0, 0);
    QTRY_COMPARE(client->received, expected);
}

void TestMainWindow::cancelAndCashWithoutSaleWriteNothing()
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

    const QByteArray expected = StartLine + Line("Pasta", 5, 75);
    QTRY_COMPARE(client->received, expected);
}

void TestMainWindow::twoClientsReceiveIdenticalBytes()
{
    auto first = Connect();
    auto second = Connect();
    Type("1000");
    Click("Lunch");
    Click("Fried Chicken");
    Click("Cash");

    const QByteArray expected = StartLine + Line("Fried Chicken", 1000, 6000) + Totals(6000, 6000, 0);
    QTRY_COMPARE(first->received, expected);
    QTRY_COMPARE(second->received, expected);
}

void TestMainWindow::lateClientReceivesOnlyLaterLines()
{
    auto early = Connect();
    Click("Drinks");
    Click("Coke");
    QTRY_COMPARE(early->received, StartLine + Line("Coke", 1, 1));

    auto late = Connect();
    Click("Water");
    Click("Cash");

    const QByteArray later = Line("Water", 1, 3) + Totals(4, 4, 0);
    QTRY_COMPARE(late->received, later);
    QTRY_COMPARE(early->received, StartLine + Line("Coke", 1, 1) + later);
}

void TestMainWindow::geometry_data()
{
    // Rectangles in window coordinates: the panel starts at (16, 10) inside
    // the window's margins; the columns sit at the panel's bottom.
    QTest::addColumn<QString>("widget");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QRect>("expected");

    const int top = 10 + 36;
    QTest::newRow("ticket view") << "ticket" << "" << QRect(24, top + 10, 292, 127);
    QTest::newRow("number display") << "NumDisplay" << "" << QRect(24, top + 141, 292, 40);
    QTest::newRow("message area") << "message" << "" << QRect(16, top + 195, 308, 73);
    QTest::newRow("info button") << "info" << "" << QRect(536, 11, 18, 18);
    QTest::newRow("help button") << "help" << "" << QRect(568, 11, 18, 18);
    QTest::newRow("address label") << "address" << "" << QRect(25, 10, -1, 20);

    const QStringList keys = {"7", "8", "9", "4", "5", "6", "1", "2", "3", "0", "00", "<-"};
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
    for (int i = 0; i < items.size(); ++i) {
        const int n = i % 6;
        const QRect rect(332 + (n % 2) * 129, top + 47 + (n / 2) * 125, 125, 121);
        QTest::addRow("item %s", qPrintable(items[i])) << items[i] << categories[i / 6] << rect;
    }
}

void TestMainWindow::geometry()
{
    QFETCH(QString, widget);
    QFETCH(QString, category);
    QFETCH(QRect, expected);

    QCOMPARE(window->size(), QSize(602, 480));
    QCOMPARE(window->minimumSize(), window->maximumSize());
    if (!category.isEmpty())
        Click(category);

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
    } else
        w = Button(widget);
    QVERIFY(w);
    QTRY_VERIFY(w->isVisible());

    const QRect actual(w->mapTo(window.get(), QPoint(0, 0)), w->size());
    if (expected.width() < 0) // the address label is as wide as its text
        expected.setWidth(actual.width());
    QCOMPARE(actual, expected);
}

void TestMainWindow::colours_data()
{
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<QColor>("expected");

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

void TestMainWindow::colours()
{
    QFETCH(QPoint, point);
    QFETCH(QColor, expected);

    const QImage image = window->grab().toImage();
    QCOMPARE(image.size(), QSize(602, 480));
    QCOMPARE(image.pixelColor(point).name(), expected.name());
}

void TestMainWindow::aboutBox()
{
    QString title;
    QString text;
    bool seen = false;
    // The box is modal: read and close it from inside its own event loop.
    std::function<void()> closeBox = [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            seen = true;
            box->accept();
        } else {
            QTimer::singleShot(10, closeBox);
        }
    };
    QTimer::singleShot(0, closeBox);
    QTest::mouseClick(window->findChild<TavInfoButton *>(), Qt::LeftButton);

    QVERIFY(seen);
    QCOMPARE(title, QStringLiteral("Tilvara"));
    QVERIFY2(text.startsWith(QLatin1String("<H3>Tilvara Version 1.0.0-0006</H3><p>")), qPrintable(text));
    QVERIFY2(text.contains(QLatin1String("2018")), qPrintable(text));
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
