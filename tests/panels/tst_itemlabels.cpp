// Every label of the catalogue is readable whole on its button, in the font
// that the package brings (the till asks for Verdana; Debian gives DejaVu Sans).

#include "panels/ItemPanel.h"
#include "resources/Appearance.h"
#include "tests/shared/Clicks.h"
#include "widgets/TavButton.h"

#include <QFontInfo>
#include <QtTest>

class tst_ItemLabels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void labelFits_data();
    void labelFits();
};

namespace {

// Text pixels: the label colour #5D5D5D and its anti-aliased edges, all far
// darker than the face #F5F6FA.
bool IsInk(QRgb pixel)
{
    return qGray(pixel) < 200;
}

int InkInColumn(const QImage &image, int x, int top, int bottom)
{
    int ink = 0;
    for (int y = top; y <= bottom; ++y)
        ink += IsInk(image.pixel(x, y));
    return ink;
}

} // namespace

void tst_ItemLabels::initTestCase()
{
    InstallAppearance(*qApp);
}

void tst_ItemLabels::labelFits_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("lines");

    const struct { const char *category; const char *name; int lines; } items[] = {
        {"Lunch", "Sandwich", 1}, {"Lunch", "Hamberger", 1}, {"Lunch", "Pizza", 1},
        {"Lunch", "Pasta", 1}, {"Lunch", "Steak", 1}, {"Lunch", "Fried Chicken", 1},
        {"Drinks", "Coke", 1}, {"Drinks", "Sprite", 1}, {"Drinks", "Tea", 1},
        {"Drinks", "Water", 1}, {"Drinks", "Beer", 1}, {"Drinks", "Coffee", 1},
        {"Others", "Cheese Cake", 1}, {"Others", "Tiramisu", 1}, {"Others", "Carrot Cake", 1},
        {"Others", "Apple Pie", 1}, {"Others", "Chocolate Brownie", 2}, {"Others", "Sundae", 1},
    };
    for (const auto &item : items)
        QTest::newRow(item.name) << item.category << item.name << item.lines;
}

void tst_ItemLabels::labelFits()
{
    QFETCH(QString, category);
    QFETCH(QString, name);
    QFETCH(int, lines);

    ItemPanel panel;
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QAbstractButton *categoryButton = FindButton(panel, category);
    QVERIFY(categoryButton);
    QTest::mouseClick(categoryButton, Qt::LeftButton);
    auto *item = qobject_cast<TavButton *>(FindButton(panel, name));
    QVERIFY(item);
    QTRY_VERIFY(item->isVisible());
    QCOMPARE(item->size(), QSize(125, 121));
    QCOMPARE(QFontInfo(item->font()).family(), QStringLiteral("DejaVu Sans"));

    // Broken only between words, each line within the label area.
    const QStringList shown = item->LabelLines();
    QCOMPARE(shown.size(), lines);
    QCOMPARE(shown.join(QLatin1Char(' ')), name);
    const QRect area = item->LabelRect();
    const QFontMetrics metrics(item->font());
    for (const QString &line : shown)
        QVERIFY2(metrics.horizontalAdvance(line) <= area.width(), qPrintable(line));
    QVERIFY(shown.size() * metrics.lineSpacing() <= area.height());

    // As drawn: text inside the label area, none of it cut at the area's
    // sides (a clipped label leaves glyph parts on its edge columns).
    const QImage image = item->grab().toImage();
    int ink = 0;
    for (int x = area.left(); x <= area.right(); ++x)
        ink += InkInColumn(image, x, area.top(), area.bottom());
    QVERIFY(ink > 0);
    QCOMPARE(InkInColumn(image, area.left(), area.top(), area.bottom()), 0);
    QCOMPARE(InkInColumn(image, area.right(), area.top(), area.bottom()), 0);
}

QTEST_MAIN(tst_ItemLabels)
#include "tst_itemlabels.moc"
