/*
 * Checks an ItemPanel through mouse clicks: three category buttons switch between pages of six
 * items, and a click on an item reports its name and price in one signal. The buttons of hidden
 * pages exist from the start, so a test can look up any item and then ask whether it shows. Qt
 * Test runs init() and cleanup() around every test function and catalogue row, so the page chosen
 * in one does not carry over to the next.
 */
#include "panels/ItemPanel.h"
#include "tests/shared/Clicks.h"
#include "widgets/TavButton.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QtTest>

class tst_ItemPanel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void initialPage();
    void item_data();
    void item();
    void switchingPages();
    void sizes();

private:
    ItemPanel *panel = nullptr;
};

void tst_ItemPanel::init()
{
    panel = new ItemPanel;
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
}

void tst_ItemPanel::cleanup()
{
    // The panel is created without a parent, so nothing else deletes it.
    delete panel;
    panel = nullptr;
}

void tst_ItemPanel::initialPage()
{
    // Three category buttons and the eighteen items, those on hidden pages included.
    QCOMPARE(panel->findChildren<TavButton *>().size(), 3 + 18);
    for (const char *name : {"Sandwich", "Hamberger", "Pizza", "Pasta", "Steak", "Fried Chicken"})
        QVERIFY2(FindButton(*panel, QString::fromLatin1(name))->isVisible(), name);
    // Two items from each of the other pages stand for the rest; a widget inside a hidden page is
    // itself not visible.
    for (const char *name : {"Coke", "Coffee", "Cheese Cake", "Sundae"})
        QVERIFY2(!FindButton(*panel, QString::fromLatin1(name))->isVisible(), name);
}

void tst_ItemPanel::item_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("price");
    QTest::addColumn<QPoint>("cell"); // (column, row) on the category page

    const struct {
        const char *category;
        const char *name;
        int price;
    } catalogue[] = {
        {"Lunch", "Sandwich", 8},         {"Lunch", "Hamberger", 10},
        {"Lunch", "Pizza", 6},            {"Lunch", "Pasta", 15},
        {"Lunch", "Steak", 22},           {"Lunch", "Fried Chicken", 6},
        {"Drinks", "Coke", 1},            {"Drinks", "Sprite", 2},
        {"Drinks", "Tea", 5},             {"Drinks", "Water", 3},
        {"Drinks", "Beer", 6},            {"Drinks", "Coffee", 5},
        {"Others", "Cheese Cake", 10},    {"Others", "Tiramisu", 15},
        {"Others", "Carrot Cake", 23},    {"Others", "Apple Pie", 90},
        {"Others", "Chocolate Brownie", 80}, {"Others", "Sundae", 12},
    };
    // The cell is worked out from the position in the catalogue, so each category must keep
    // exactly six entries, listed row by row. "Carrot Cake" is at index 14: n is 2, which gives
    // column 0, row 1.
    for (int i = 0; i < 18; ++i) {
        const int n = i % 6;
        QTest::newRow(catalogue[i].name) << QString::fromLatin1(catalogue[i].category)
                                         << QString::fromLatin1(catalogue[i].name)
                                         << catalogue[i].price << QPoint(n % 2, n / 2);
    }
}

void tst_ItemPanel::item()
{
    QFETCH(QString, category);
    QFETCH(QString, name);
    QFETCH(int, price);
    QFETCH(QPoint, cell);

    QSignalSpy spy(panel, &ItemPanel::CommdityClicked);
    QAbstractButton *categoryButton = FindButton(*panel, category);
    QAbstractButton *itemButton = FindButton(*panel, name);
    QVERIFY(categoryButton);
    QVERIFY(itemButton);

    QTest::mouseClick(categoryButton, Qt::LeftButton);
    // Choosing a category must not count as choosing an item.
    QCOMPARE(spy.count(), 0);
    QVERIFY(itemButton->isVisible());
    // Page coordinates: two 125-wide columns and 121-high rows, 4 apart.
    QCOMPARE(itemButton->geometry(), QRect(cell.x() * 129, cell.y() * 125, 125, 121));

    // The second click shows that the same item can be reported again, with one signal for each
    // click.
    for (int clicks = 1; clicks <= 2; ++clicks) {
        QTest::mouseClick(itemButton, Qt::LeftButton);
        QCOMPARE(spy.count(), clicks);
        QCOMPARE(spy.last().at(0).toString(), name);
        QCOMPARE(spy.last().at(1).toInt(), price);
    }
}

void tst_ItemPanel::switchingPages()
{
    QSignalSpy spy(panel, &ItemPanel::CommdityClicked);
    QTest::mouseClick(FindButton(*panel, QStringLiteral("Others")), Qt::LeftButton);
    // A second click on the current category must leave its page showing, not toggle it away.
    QTest::mouseClick(FindButton(*panel, QStringLiteral("Others")), Qt::LeftButton);
    QVERIFY(FindButton(*panel, QStringLiteral("Apple Pie"))->isVisible());
    QVERIFY(!FindButton(*panel, QStringLiteral("Sandwich"))->isVisible());

    QTest::mouseClick(FindButton(*panel, QStringLiteral("Drinks")), Qt::LeftButton);
    QVERIFY(FindButton(*panel, QStringLiteral("Coffee"))->isVisible());
    QVERIFY(!FindButton(*panel, QStringLiteral("Apple Pie"))->isVisible());

    QTest::mouseClick(FindButton(*panel, QStringLiteral("Lunch")), Qt::LeftButton);
    QVERIFY(FindButton(*panel, QStringLiteral("Sandwich"))->isVisible());
    // Four category clicks have been made by now, and none of them may have reported an item.
    QCOMPARE(spy.count(), 0);
}

void tst_ItemPanel::sizes()
{
    // The width is two item columns and a gap, 125 + 4 + 125 = 254. The height is the pages' top
    // edge at 47 plus three rows and two gaps, 3 * 121 + 2 * 4 = 371, which makes 418.
    QCOMPARE(panel->size(), QSize(254, 418));
    const QStringList categories = {"Lunch", "Drinks", "Others"};
    for (int i = 0; i < 3; ++i) {
        QAbstractButton *button = FindButton(*panel, categories[i]);
        QCOMPARE(button->geometry(), QRect(i * 86, 0, 82, 40));
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
    }
    // The pages sit below the category row and fill the rest of the panel.
    QAbstractButton *topLeft = FindButton(*panel, QStringLiteral("Sandwich"));
    QAbstractButton *bottomRight = FindButton(*panel, QStringLiteral("Fried Chicken"));
    QCOMPARE(topLeft->mapTo(panel, QPoint(0, 0)), QPoint(0, 47));
    // (124, 120) is the last pixel inside a 125 by 121 button. In column 1, row 2 it maps to x =
    // 129 + 124 = 253 and y = 47 + 250 + 120 = 417, the panel's own last pixel.
    QCOMPARE(bottomRight->mapTo(panel, QPoint(124, 120)), QPoint(253, 417));
    // This takes in the items on hidden pages too, so no button takes the keyboard focus when
    // clicked.
    for (TavButton *button : panel->findChildren<TavButton *>())
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
}

QTEST_MAIN(tst_ItemPanel)
#include "tst_itempanel.moc"
