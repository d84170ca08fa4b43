// A menu of the integrator's own: read from either form of file, refused
// with the line at fault, and shown by the panel on the buttons, in the
// places and at the sizes of the built-in menu.

#include "pos/Catalogue.h"
#include "panels/ItemPanel.h"
#include "pos/MenuFile.h"
#include "resources/Appearance.h"
#include "tests/shared/Clicks.h"
#include "widgets/TavButton.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Feeds menu files to ReadMenuFile and checks both outcomes: a bad file gives an error with its
// path, line and reason, while a good one gives categories that can be installed, printed, read
// back and drawn by ItemPanel. The installed catalogue is state shared by the whole process, so a
// test installs its menu before it makes a panel or asks for ids, label misfits or printed text.
// The order matters in panelShowsMenu, which needs two panels made under two different catalogues.
class tst_MenuFile : public QObject
{
    Q_OBJECT

private slots:
    // QtTest finds these slots by name: initTestCase runs once before the tests, cleanup after
    // each test function and each data row, and a _data slot fills the table for the slot it is
    // named after.
    void initTestCase();
    void cleanup();
    void refused_data();
    void refused();
    void bothForms();
    void labels_data();
    void labels();
    void panelShowsMenu();

private:
    QString Write(const QString &strName, const QByteArray &content);

    QTemporaryDir dir;
};

void tst_MenuFile::initTestCase()
{
    QVERIFY(dir.isValid());
    InstallAppearance(*qApp);
}

void tst_MenuFile::cleanup()
{
    // Runs after a failed test too, so its menu cannot leak into the next one. bothForms counts on
    // this: it takes the id it finds at its start for the built-in one.
    InstallCatalogue(BuiltInCatalogue(), {});
}

QString tst_MenuFile::Write(const QString &strName, const QByteArray &content)
{
    const QString path = dir.filePath(strName);
    QFile file(path);
    // A short write counts as failure, since a cut-off menu could be refused for another reason
    // than the one its row expects.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
        return {};
    // The local QFile closes on return, which writes out its buffered bytes before the caller has
    // the path read.
    return path;
}

void tst_MenuFile::refused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason"); // after "FILE:"

    const QByteArray seven = "Lunch\n  a = 1\n  b = 1\n  c = 1\n  d = 1\n  e = 1\n  f = 1\n  g = 1\n";
    QTest::newRow("empty") << QByteArray() << "1: the menu has no categories";
    // With no category to point at, the error names the last line: 3 here, and 1 for the empty
    // file above.
    QTest::newRow("comments only") << QByteArray("# nothing\n\n# yet\n") << "3: the menu has no categories";
    QTest::newRow("four categories") << QByteArray("A\n  a = 1\nB\n  b = 1\nC\n  c = 1\nD\n  d = 1\n")
                                     << "7: the window has room for 3 categories; 'D' would be one more";
    QTest::newRow("seven items") << seven
                                 << "8: the window has room for 6 items in a category; 'g' would be the 7th in 'Lunch'";
    QTest::newRow("category without items") << QByteArray("A\n  a = 1\nB\nC\n  c = 2\n") << "3: the category 'B' has no items";
    QTest::newRow("empty item name") << QByteArray("A\n   = 4\n") << "2: an item has no name";
    // Items are unique across the whole menu, not just within a category, and case does not tell
    // them apart.
    QTest::newRow("item twice, another case") << QByteArray("A\n  Tea = 1\nB\n  TEA = 2\n")
                                              << "4: the item 'TEA' is on the menu already, as 'Tea' on line 2";
    QTest::newRow("category twice") << QByteArray("Food\n  a = 1\nfood\n  b = 1\n")
                                    << "3: the category 'food' is on the menu already, on line 1";
    QTest::newRow("price zero") << QByteArray("A\n  a = 0\n") << "2: the price '0' of 'a' is not a whole number from 1 to 1000000000";
    QTest::newRow("price past 10^9") << QByteArray("A\n  a = 1000000001\n")
                                     << "2: the price '1000000001' of 'a' is not a whole number from 1 to 1000000000";
    QTest::newRow("price with cents") << QByteArray("A\n  a = 2.50\n")
                                      << "2: the price '2.50' of 'a' is not a whole number from 1 to 1000000000";
    QTest::newRow("price negative") << QByteArray("A\n  a = -3\n")
                                    << "2: the price '-3' of 'a' is not a whole number from 1 to 1000000000";
    QTest::newRow("no price") << QByteArray("A\n  a\n") << "2: 'a' is not 'Item = price' (an item is indented, a category is not)";
    QTest::newRow("item before category") << QByteArray("  a = 1\n")
                                          << "1: the item 'a' comes before any category (a category's name starts its line)";
    QTest::newRow("two blanks in a name") << QByteArray("A\n  Iced  Tea = 1\n")
                                          << "2: the name 'Iced  Tea' is not words one blank apart";
    QTest::newRow("tab in a name") << QByteArray("A\n  Iced\tTea = 1\n") << "2: the name 'Iced\tTea' holds a control character";
    // The byte E9 is é in Latin-1, but in UTF-8 it starts a three-byte sequence, which the blank
    // after it breaks off.
    QTest::newRow("not UTF-8") << QByteArray("A\n  Caf\xe9 = 1\n") << "2: the line is not UTF-8 text";

    QTest::newRow("json: syntax") << QByteArray("{\"categories\": [\n  {\"name\": \"A\", \"items\": []\n]}\n")
                                  << "3: ',' or '}' was expected";
    QTest::newRow("json: unknown member") << QByteArray("{\"categories\": [{\"name\": \"A\",\n \"colour\": 1}]}")
                                          << "2: a category has no \"colour\" (it has \"name\" and \"items\")";
    QTest::newRow("json: price as text") << QByteArray("{\"categories\": [{\"name\": \"A\", \"items\": [\n"
                                                       "{\"name\": \"a\",\n\"price\": \"5\"}]}]}")
                                         << "3: the price '\"5\"' of 'a' is not a whole number from 1 to 1000000000";
    // 1e3 equals 1000, which is in range, but a price must be spelled in plain digits; the error
    // repeats the spelling, not the value.
    QTest::newRow("json: fractional price") << QByteArray("{\"categories\": [{\"name\": \"A\", \"items\": [\n"
                                                          "{\"name\": \"a\", \"price\": 1e3}]}]}")
                                            << "2: the price '1e3' of 'a' is not a whole number from 1 to 1000000000";
    QTest::newRow("json: duplicate item") << QByteArray("{\"categories\": [{\"name\": \"A\", \"items\": [\n"
                                                        "{\"name\": \"a\", \"price\": 1},\n"
                                                        "{\"name\": \"a\", \"price\": 2}]}]}")
                                          << "3: the item 'a' is on the menu already, as 'a' on line 2";
    QTest::newRow("json: no items") << QByteArray("{\"categories\": [{\"name\": \"A\"}]}") << "1: a category has no \"items\"";
    QTest::newRow("json: member twice") << QByteArray("{\"categories\": [],\n\"categories\": []}")
                                        << "2: \"categories\" is given twice";
    QTest::newRow("json: trailing") << QByteArray("{\"categories\": [{\"name\": \"A\", \"items\": [{\"name\": \"a\", "
                                                  "\"price\": 1}]}]}\n}")
                                    << "2: more after the menu's closing '}'";
    QTest::newRow("json: too deep") << QByteArray("{\"categories\": [[[[[[[[[[1]]]]]]]]]]}")
                                    << "1: the JSON is nested deeper than a menu";
}

void tst_MenuFile::refused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    const QString path = Write(QStringLiteral("bad.menu"), content);
    QVERIFY(!path.isEmpty());
    // Starts with one category, so that a reader that cleared the vector or appended to it before
    // failing would show in the size.
    QVector<Category> menu = {{QStringLiteral("kept"), {}}};
    QString strError;
    QVERIFY(!ReadMenuFile(path, menu, strError));
    QCOMPARE(strError, path + QLatin1Char(':') + reason);
    QCOMPARE(menu.size(), 1); // untouched
}

// The plain form and the JSON of one menu are the same menu: the same
// names, prices, order, lines and name; what --menu prints reads back the same.
void tst_MenuFile::bothForms()
{
    const QByteArray text = "# the lunch counter\n"
                            "Hot\n"
                            "  Soup of the Day = 7\n"
                            "  Café au lait = 4\n"
                            "\n"
                            "Cold\r\n"
                            "  Salad = 1000000000\n";
    const QByteArray json = "{\"categories\": [\n"
                            "  {\"name\": \"Hot\", \"items\": [\n"
                            "    {\"name\": \"Soup of the Day\", \"price\": 7},\n"
                            "    {\"name\": \"Caf\\u00e9 au lait\", \"price\": 4}]},\n"
                            "  {\"name\": \"Cold\", \"items\": [{\"name\": \"Salad\", \"price\": 1000000000}]}\n"
                            "]}\n";
    const QString builtInId = CatalogueId();
    QString ids[2];
    int k = 0;
    for (const QByteArray &content : {text, json}) {
        const QString path = Write(QStringLiteral("good%1.menu").arg(k), content);
        QVector<Category> menu;
        QString strError;
        QVERIFY2(ReadMenuFile(path, menu, strError), qPrintable(strError));
        QCOMPARE(menu.size(), 2);
        QCOMPARE(menu[0].name, QStringLiteral("Hot"));
        QCOMPARE(menu[0].items.size(), 2);
        QCOMPARE(menu[0].items[1].name, QStringLiteral("Café au lait"));
        QCOMPARE(menu[0].items[1].price, 4);
        QCOMPARE(menu[1].name, QStringLiteral("Cold"));
        QCOMPARE(menu[1].items[0].price, 1000000000);
        InstallCatalogue(menu, path);
        QCOMPARE(CatalogueSource(), path);
        QCOMPARE(FindCommodity(QStringLiteral("soup OF the day"))->name, QStringLiteral("Soup of the Day"));
        // Coffee is on the built-in menu, so its absence shows that installing replaces the old
        // menu instead of adding to it.
        QVERIFY(!FindCommodity(QStringLiteral("Coffee")));
        ids[k] = CatalogueId();

        // What --menu --menu-format text and --menu-json print reads back as
        // the same menu.
        const QString plain = MenuFileText();
        // Both printed forms are made before the first pass, so the JSON also comes from the
        // original file's menu and not from the reread text.
        for (const QByteArray &printed : {plain.toUtf8(), MenuJson()}) {
            const QString again = Write(QStringLiteral("printed.menu"), printed);
            QVector<Category> reread;
            QVERIFY2(ReadMenuFile(again, reread, strError), qPrintable(strError));
            InstallCatalogue(reread, again);
            QCOMPARE(MenuFileText(), plain);
            // The installed source is now printed.menu and no longer the good file, so an equal id
            // shows that the path plays no part in it.
            QCOMPARE(CatalogueId(), ids[k]);
        }
        ++k;
    }
    QCOMPARE(ids[0], ids[1]);
    QVERIFY(ids[0] != builtInId);
    QCOMPARE(ids[0].size(), 12);
}

void tst_MenuFile::labels_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("misfit"); // empty: it fits

    QTest::newRow("built-in names") << "Others" << "Chocolate Brownie" << QString();
    QTest::newRow("many short words") << "Lunch" << "Fish and Chips with Mushy Peas" << QString();
    QTest::newRow("one word too wide") << "Lunch" << "Supercalifragilistic"
                                       << "'Supercalifragilistic' is too wide for its button at the till's font";
    QTest::newRow("too many lines") << "Lunch" << QString("Aaaaaaaaa Bbbbbbbbb Ccccccccc Ddddddddd Eeeeeeeee Fffffffff "
                                                          "Ggggggggg Hhhhhhhhh Iiiiiiiii")
                                    << "is too long for its button at the till's font: it takes 9 lines";
    // Tea is short, so the misfit has to be the category, whose button is 82 wide where an item
    // has 125.
    QTest::newRow("category too wide") << "Sandwiches" << "Tea" << "'Sandwiches' is too wide for its button";
}

void tst_MenuFile::labels()
{
    QFETCH(QString, category);
    QFETCH(QString, item);
    QFETCH(QString, misfit);

    InstallCatalogue({{QStringLiteral("Drinks"), {{QStringLiteral("Coke"), 1, 2}}, 1},
                      {category, {{QStringLiteral("Water"), 1, 4}, {item, 2, 5}}, 3}},
                     QStringLiteral("m.menu"));
    const QString found = ItemPanel::LabelMisfit();
    if (misfit.isEmpty()) {
        QCOMPARE(found, QString());
        return;
    }
    QVERIFY2(found.startsWith(category == QLatin1String("Lunch") ? "m.menu:5: " : "m.menu:3: "), qPrintable(found));
    QVERIFY2(found.contains(misfit), qPrintable(found));
}

void tst_MenuFile::panelShowsMenu()
{
    // A part of the built-in menu, so that each button it has must look
    // exactly as the built-in panel draws the same button; where it has none,
    // the panel shows its bare background.
    InstallCatalogue({{QStringLiteral("Lunch"),
                       {{QStringLiteral("Sandwich"), 8}, {QStringLiteral("Hamberger"), 10}, {QStringLiteral("Pizza"), 6}}},
                      {QStringLiteral("Drinks"), {{QStringLiteral("Coffee"), 500000000}}}},
                     QStringLiteral("part.menu"));
    // Must be made while the partial menu is installed. A panel keeps the buttons of the catalogue
    // it was made under, so the checks below still find this menu after the built-in one is back.
    ItemPanel own;
    own.show();
    QVERIFY(QTest::qWaitForWindowExposed(&own));
    InstallCatalogue(BuiltInCatalogue(), {});
    ItemPanel builtIn;
    builtIn.show();
    QVERIFY(QTest::qWaitForWindowExposed(&builtIn));

    // The size does not shrink with the menu: two item columns give 125 + 4 + 125 = 254, and the
    // last row ends at 297 + 121 = 418.
    QCOMPARE(own.size(), QSize(254, 418));
    QCOMPARE(own.findChildren<TavButton *>().size(), 2 + 4);
    QVERIFY(!FindButton(own, QStringLiteral("Others")));
    QVERIFY(!FindButton(own, QStringLiteral("Pasta")));

    const QImage mine = own.grab().toImage();
    const QImage theirs = builtIn.grab().toImage();
    // Category buttons are 82 wide with 4 between them, so the first gap covers x from 82 to 85.
    const QRgb background = theirs.pixel(84, 20); // between two category buttons
    // The right and bottom of a QRect are its last pixels inside, left + width - 1, hence the <=
    // in both loops.
    const auto same = [&](const QRect &rect) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (mine.pixel(x, y) != theirs.pixel(x, y))
                    return false;
        return true;
    };
    const auto bare = [&](const QRect &rect) {
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                if (mine.pixel(x, y) != background)
                    return false;
        return true;
    };
    QVERIFY(same(QRect(0, 0, 82 + 4 + 82, 40)));  // Lunch, Drinks
    QVERIFY(bare(QRect(172, 0, 82, 40)));          // no third category
    // Item rows are 121 high with 4 between them, so they begin at 47, 172 and 297.
    QVERIFY(same(QRect(0, 47, 254, 121)));          // Sandwich, Hamberger
    QVERIFY(same(QRect(0, 172, 125, 121)));         // Pizza
    QVERIFY(bare(QRect(129, 172, 125, 121)));       // beside Pizza
    QVERIFY(bare(QRect(0, 297, 254, 121)));         // the empty last row

    // The page of the second category, and a click with the file's price.
    QSignalSpy spy(&own, &ItemPanel::CommdityClicked);
    QTest::mouseClick(FindButton(own, QStringLiteral("Drinks")), Qt::LeftButton);
    QAbstractButton *coffee = FindButton(own, QStringLiteral("Coffee"));
    QVERIFY(coffee && coffee->isVisible());
    // Geometry is relative to the parent widget, so 0, 0 is the first place on the page, not the
    // panel's corner, where Lunch is.
    QCOMPARE(coffee->geometry(), QRect(0, 0, 125, 121));
    QTest::mouseClick(coffee, Qt::LeftButton);
    // The spy was set before Drinks was clicked, so a count of 1 also shows that changing category
    // sends no signal.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.first().at(0).toString(), QStringLiteral("Coffee"));
    // The built-in catalogue is the installed one by now, so this price has to come from what the
    // panel took over when it was made.
    QCOMPARE(spy.first().at(1).toInt(), 500000000);
}

QTEST_MAIN(tst_MenuFile)
#include "tst_menufile.moc"
