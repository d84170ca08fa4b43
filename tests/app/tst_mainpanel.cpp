/*
 * Drives MainPanel with mouse clicks and checks the signals it emits, the texts it shows and the
 * pixels it paints. A fresh model and panel are built before every test and every data row, and
 * deleted afterwards. The tests do not connect the panel's signals to the model, so ticket rows
 * are appended to the model directly and a click on Delete removes nothing. Positions and colours
 * depend on the fixed panel size and on the appearance installed once at the start.
 */
#include "resources/Appearance.h"
#include "app/BgWidget.h"
#include "app/MainPanel.h"
#include "panels/ControlPanel.h"
#include "panels/ItemPanel.h"
#include "panels/NumPad.h"
#include "pos/POSModel.h"
#include "tests/shared/Clicks.h"
#include "tests/shared/ProcessFigures.h"
#include "widgets/HelpWindow.h"
#include "widgets/TavHelpButton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTableView>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

using AddressTable = QList<QHostAddress>;
// Needed for the list to serve as a data column in addressList_data and to be read back with
// QFETCH.
Q_DECLARE_METATYPE(AddressTable)

class tst_MainPanel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void ringUp_data();
    void ringUp();
    void controls_data();
    void controls();
    void deleteSelection();
    void numberDisplay();
    void showMessage_data();
    void showMessage();
    void ticketNotEditable();
    void addressList_data();
    void addressList();
    void gridLines();
    void gridLinesEmptyTicket();
    void background();
    void layout();
    void helpWindowReused();

private:
    // Both the model and the panel belong to the test: init creates them and cleanup deletes them.
    POSModel *model = nullptr;
    MainPanel *panel = nullptr;
    // This pointer and the two below refer to children of the panel. They dangle after cleanup
    // until the next init looks them up again.
    QTableView *view = nullptr;
    QLabel *display = nullptr;
    NumPad *pad = nullptr;
};

// QTest runs this once, before the first init, so every panel is built with the appearance already
// in place.
void tst_MainPanel::initTestCase()
{
    InstallAppearance(*qApp);
}

void tst_MainPanel::init()
{
    // Created without a parent, so nothing but cleanup deletes it.
    model = new POSModel(nullptr);
    panel = new MainPanel;
    panel->SetModel(model->GetModel());
    // The size the main window gives its central widget.
    panel->resize(570, 454);
    panel->show();
    // Clicks and grabs need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(panel));
    view = panel->findChild<QTableView *>();
    display = panel->findChild<QLabel *>(QStringLiteral("NumDisplay"));
    pad = panel->findChild<NumPad *>();
    // When a check in init fails, QTest skips the test function. The tests can therefore use these
    // three pointers without checking them again.
    QVERIFY(view);
    QVERIFY(display);
    QVERIFY(pad);
}

void tst_MainPanel::cleanup()
{
    // The panel goes first, so its ticket view is gone before the model that supplied its rows.
    delete panel;
    delete model;
    panel = nullptr;
    model = nullptr;
}

// The typed number becomes the quantity, while nothing typed and a typed 0 both count as 1.
void tst_MainPanel::ringUp_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("price");
    QTest::addColumn<qulonglong>("quantity");

    QTest::newRow("nothing typed") << QString() << "Lunch" << "Sandwich" << 8 << 1ULL;
    QTest::newRow("typed 0") << "0" << "Lunch" << "Hamberger" << 10 << 1ULL;
    QTest::newRow("typed 3") << "3" << "Drinks" << "Coffee" << 5 << 3ULL;
    QTest::newRow("typed 1200") << "1200" << "Others" << "Apple Pie" << 90 << 1200ULL;
}

void tst_MainPanel::ringUp()
{
    QFETCH(QString, typed);
    QFETCH(QString, category);
    QFETCH(QString, name);
    QFETCH(int, price);
    QFETCH(qulonglong, quantity);

    QVERIFY(ClickKeys(*panel, typed));
    // An empty string and "0" both convert to 0, and for both the display must stay blank. "1200"
    // must appear as typed.
    QCOMPARE(display->text(), typed.toULongLong() ? typed : QString());

    // What a receiver of Item sees of the keypad at the moment it runs.
    QList<qulonglong> countAtItem;
    QStringList displayAtItem;
    // The lambda runs inside the click, while the signal is being emitted, so the lists record the
    // keypad as a receiver would find it and not as it is afterwards.
    connect(panel, &MainPanel::Item, this, [&] {
        countAtItem << pad->GetCount();
        displayAtItem << display->text();
    });
    QSignalSpy spy(panel, &MainPanel::Item);

    QTest::mouseClick(FindButton(*panel, category), Qt::LeftButton);
    // Choosing a category only leads to its items and must not ring anything up.
    QCOMPARE(spy.count(), 0);
    QTest::mouseClick(FindButton(*panel, name), Qt::LeftButton);

    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toULongLong(), quantity);
    QCOMPARE(spy.at(0).at(1).toString(), name);
    QCOMPARE(spy.at(0).at(2).toInt(), price);
    // The keypad is already cleared when Item arrives, yet the signal still carries the typed
    // number. With 3 typed, a receiver gets quantity 3 for Coffee while GetCount gives 0.
    QCOMPARE(countAtItem, QList<qulonglong>{0});
    QCOMPARE(displayAtItem, QStringList{QString()});
}

// Of the three buttons only Clear empties the keypad. Cash and Cancel leave the number standing:
// after 250 and Cash the count is still 250.
void tst_MainPanel::controls_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("cash");   // emissions of CashClicked
    QTest::addColumn<int>("cancel"); // emissions of CancelClicked
    QTest::addColumn<qulonglong>("countAfter");

    QTest::newRow("Cash, nothing typed") << QString() << "Cash" << 1 << 0 << 0ULL;
    QTest::newRow("Cash, typed 250") << "250" << "Cash" << 1 << 0 << 250ULL;
    QTest::newRow("Cancel, typed 7") << "7" << "Cancel" << 0 << 1 << 7ULL;
    QTest::newRow("Clear, typed 42") << "42" << "Clear" << 0 << 0 << 0ULL;
    QTest::newRow("Clear, nothing typed") << QString() << "Clear" << 0 << 0 << 0ULL;
}

void tst_MainPanel::controls()
{
    QFETCH(QString, typed);
    QFETCH(QString, button);
    QFETCH(int, cash);
    QFETCH(int, cancel);
    QFETCH(qulonglong, countAfter);

    QVERIFY(ClickKeys(*panel, typed));
    // Item and DeleteItem are watched as well, to show that none of these buttons sets them off.
    QSignalSpy itemSpy(panel, &MainPanel::Item);
    QSignalSpy cashSpy(panel, &MainPanel::CashClicked);
    QSignalSpy cancelSpy(panel, &MainPanel::CancelClicked);
    QSignalSpy deleteSpy(panel, &MainPanel::DeleteItem);

    QTest::mouseClick(FindButton(*panel, button), Qt::LeftButton);

    QCOMPARE(cashSpy.count(), cash);
    // With nothing typed Cash is still emitted, and its amount is 0, which is what the empty
    // string converts to.
    if (cash)
        QCOMPARE(cashSpy.at(0).at(0).toULongLong(), typed.toULongLong());
    QCOMPARE(cancelSpy.count(), cancel);
    QCOMPARE(itemSpy.count(), 0);
    QCOMPARE(deleteSpy.count(), 0);
    QCOMPARE(pad->GetCount(), countAfter);
    // A count of 0 is shown as a blank display, not as "0".
    QCOMPARE(display->text(), countAfter ? QString::number(countAfter) : QString());
}

void tst_MainPanel::deleteSelection()
{
    // Gives Coffee row 0, Tea row 1 and Coke row 2.
    model->AppendItem(2, QStringLiteral("Coffee"), 5);
    model->AppendItem(1, QStringLiteral("Tea"), 5);
    model->AppendItem(3, QStringLiteral("Coke"), 1);
    QCOMPARE(view->model()->rowCount(), 3);

    QSignalSpy spy(panel, &MainPanel::DeleteItem);
    QAbstractButton *deleteButton = FindButton(*panel, QStringLiteral("Delete"));

    QTest::mouseClick(deleteButton, Qt::LeftButton);
    // Delete emits even when no row is selected, so a receiver of DeleteItem has to accept an
    // empty list.
    QCOMPARE(spy.count(), 1);
    QVERIFY(spy.at(0).at(0).value<QModelIndexList>().isEmpty());

    // A click anywhere in a row selects the whole row; column 0 is reported.
    for (int row : {1, 2}) {
        // The click lands in column 1, which shows that the reported column 0 does not depend on
        // the cell that was hit.
        QVERIFY(ClickRow(*view, row, 1));
        QTest::mouseClick(deleteButton, Qt::LeftButton);
        const QModelIndexList indexes = spy.last().at(0).value<QModelIndexList>();
        QCOMPARE(indexes.size(), 1);
        QCOMPARE(indexes.at(0).row(), row);
        QCOMPARE(indexes.at(0).column(), 0);
    }
    // One emission without a selection and one for each of the two rows.
    QCOMPARE(spy.count(), 3);
    // The view must not take the keyboard focus, even after the clicks on its rows.
    QCOMPARE(view->focusPolicy(), Qt::NoFocus);
    QVERIFY(!view->hasFocus());
}

void tst_MainPanel::numberDisplay()
{
    QCOMPARE(display->text(), QString());
    QVERIFY(ClickKeys(*panel, QStringLiteral("1000")));
    QCOMPARE(display->text(), QStringLiteral("1000"));
    // Twelve more zeros after 1000 make a number of 16 digits, far beyond 32 bits, and it must be
    // shown in full.
    QVERIFY(ClickKeys(*panel, QStringLiteral("000000000000")));
    QCOMPARE(display->text(), QStringLiteral("1000000000000000"));
    // Fifteen steps back take off the fifteen zeros and leave the 1. One more step empties the
    // display.
    for (int i = 0; i < 15; ++i)
        QTest::mouseClick(FindButton(*panel, QStringLiteral("<-")), Qt::LeftButton);
    QCOMPARE(display->text(), QStringLiteral("1"));
    QTest::mouseClick(FindButton(*panel, QStringLiteral("<-")), Qt::LeftButton);
    QCOMPARE(display->text(), QString());
    // A zero on an empty keypad leaves the value at 0, so the display stays blank.
    QTest::mouseClick(FindButton(*panel, QStringLiteral("0")), Qt::LeftButton);
    QCOMPARE(display->text(), QString());

    QVERIFY(ClickKeys(*panel, QStringLiteral("9")));
    // Clearing from code must reset both the count and the display, just as the Clear button does.
    panel->ClearCount();
    QCOMPARE(pad->GetCount(), 0ULL);
    QCOMPARE(display->text(), QString());
}

void tst_MainPanel::showMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << "Total: $10" << "Total: $10";
    QTest::newRow("empty") << QString() << QString();
    // Tags in a message are read as markup, so the plain text comes back without them.
    QTest::newRow("rich text") << "<b>Total</b>: $10" << "Total: $10";
    // Place markers in the message are text, not part of the template.
    QTest::newRow("percent two") << "Total %2 due" << "Total %2 due";
    QTest::newRow("percent two and one") << "Paid %2 of %1" << "Paid %2 of %1";
    QTest::newRow("percent one") << "%1 left" << "%1 left";
}

void tst_MainPanel::showMessage()
{
    QFETCH(QString, message);
    QFETCH(QString, shown);
    auto *area = panel->findChild<QTextEdit *>();
    QVERIFY(area);
    QCOMPARE(area->toPlainText(), QString());

    // The earlier message shows that ShowMessage replaces the text. If it appended, both the text
    // and the block count below would differ.
    panel->ShowMessage(QStringLiteral("an earlier message"));
    panel->ShowMessage(message);

    QCOMPARE(area->toPlainText(), shown);
    QTextDocument *document = area->document();
    QCOMPARE(document->blockCount(), 1);
    if (message.isEmpty())
        return; // an empty paragraph keeps no format of its own
    // Qt reads a "line-height" in pixels as a minimum line height.
    const QTextBlockFormat format = document->firstBlock().blockFormat();
    QCOMPARE(format.lineHeightType(), int(QTextBlockFormat::MinimumHeight));
    QCOMPARE(format.lineHeight(), 20.0);
}

// Tries to edit each of the four cells of a ticket row, and checks that no editor opens and that
// the text stays the same.
void tst_MainPanel::ticketNotEditable()
{
    model->AppendItem(2, QStringLiteral("Coffee"), 5);
    for (int column = 0; column < 4; ++column) {
        const QModelIndex index = view->model()->index(0, column);
        const QString before = index.data().toString();
        // The events of a real double-click: the view only edits the cell the press went to.
        const QPoint centre = view->visualRect(index).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        QApplication::processEvents();
        // Whatever editor might have opened gets text and a Return.
        const QList<QWidget *> editors = view->viewport()->findChildren<QWidget *>();
        for (QWidget *editor : editors) {
            QTest::keyClicks(editor, QStringLiteral("99"));
            QTest::keyClick(editor, Qt::Key_Return);
        }
        QApplication::processEvents(); // the delegate commits an edit through a queued call
        // The text is compared before the check for editors, so a cell that really can be changed
        // is reported as a changed ticket.
        QCOMPARE(index.data().toString(), before);
        // The list is only tested for being empty. Its pointers are not followed here, since an
        // editor may be gone once its Return has been handled.
        QVERIFY2(editors.isEmpty(), qPrintable(QString::number(column)));
    }
}

void tst_MainPanel::addressList_data()
{
    QTest::addColumn<AddressTable>("addresses");
    QTest::addColumn<QString>("expected");

    // Shortens the rows below by turning a literal into an address.
    const auto a = [](const char *text) { return QHostAddress(QString::fromLatin1(text)); };
    QTest::newRow("none") << AddressTable() << QString();
    QTest::newRow("loopback only") << AddressTable{a("127.0.0.1"), a("::1")} << QString();
    // Loopback and IPv6 entries drop out, and the remaining two keep their order.
    QTest::newRow("mixed, in given order")
        << AddressTable{a("127.0.0.1"), a("192.168.1.20"), a("fe80::1"), a("10.0.0.5")}
        << "192.168.1.20:8081, 10.0.0.5:8081";
    QTest::newRow("rest of 127/8 kept") << AddressTable{a("127.0.0.2"), a("127.0.0.1")} << "127.0.0.2:8081";
    // An IPv4 address written in its IPv6-mapped form is left out too.
    QTest::newRow("IPv6 only") << AddressTable{a("fe80::1"), a("2001:db8::5"), a("::ffff:10.1.2.3")} << QString();
    QTest::newRow("single") << AddressTable{a("172.16.0.9")} << "172.16.0.9:8081";
}

void tst_MainPanel::addressList()
{
    QFETCH(AddressTable, addresses);
    QFETCH(QString, expected);
    // Called without a port, AddressList uses 8081.
    QCOMPARE(AddressList(addresses), expected);

    QLabel *label = nullptr;
    for (QLabel *candidate : panel->findChildren<QLabel *>())
        if (candidate->text().startsWith(QLatin1String("IP address: ")))
            label = candidate;
    QVERIFY(label);
    // The label is compared with the machine's own addresses, read again here. On a machine with
    // no address to list, only the prefix remains.
    QCOMPARE(label->text(), "IP address: " + AddressList(QNetworkInterface::allAddresses()));
    QCOMPARE(label->height(), 20);
}

namespace {

const QColor LineColour(0xCC, 0xCC, 0xCC);

// Asks for an exact colour match, so a blended or slightly different shade does not count as a
// line.
bool IsLine(const QImage &image, int x, int y)
{
    return QColor(image.pixel(x, y)) == LineColour;
}

} // namespace

void tst_MainPanel::gridLines()
{
    model->AppendItem(2, QStringLiteral("Coffee"), 5);
    model->AppendItem(1, QStringLiteral("Tea"), 5);
    QVERIFY(ClickRow(*view, 1, 1)); // the selected row keeps its line over the selection colour
    // Grabbing the viewport rather than the whole view leaves out the header and frame, so the
    // cell rectangles from visualRect can be used as image positions.
    const QImage image = view->viewport()->grab().toImage();

    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 4; ++column) {
            const QRect cell = view->visualRect(view->model()->index(row, column));
            // right() and bottom() of a QRect are the last pixels inside it, so this loop includes
            // both ends of the bottom row.
            for (int x = cell.left(); x <= cell.right(); ++x)
                QVERIFY2(IsLine(image, x, cell.bottom()), qPrintable(QStringLiteral("row %1 x %2").arg(row).arg(x)));
            // No line above the bottom row, and none between columns.
            for (int y = cell.top(); y < cell.bottom(); ++y) {
                // Only the outermost pixels on the left and right are checked, as a line between
                // columns would run there.
                QVERIFY(!IsLine(image, cell.left(), y));
                QVERIFY(!IsLine(image, cell.right(), y));
            }
        }
    }
    // One past the last pixel of the last row: a cell with top 30 and height 30 has bottom 59, so
    // the search starts at 60.
    const int belowTicket = view->visualRect(view->model()->index(1, 0)).bottom() + 1;
    for (int y = belowTicket; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QVERIFY(!IsLine(image, x, y));
}

void tst_MainPanel::gridLinesEmptyTicket()
{
    const QImage image = view->viewport()->grab().toImage();
    // A null image has no height, so the loops below would check nothing and the test would pass.
    QVERIFY(!image.isNull());
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            QVERIFY(!IsLine(image, x, y));
}

void tst_MainPanel::background()
{
    auto *background = panel->findChild<BgWidget *>();
    QVERIFY(background);
    // The whole panel is grabbed, so the colours are those seen once every child is painted.
    // Points inside the box therefore have to be shifted by its origin.
    const QImage image = panel->grab().toImage();
    // The margins of the grey box, around the ticket view and the number display.
    const QPoint origin = background->mapTo(panel, QPoint(0, 0));
    for (const QPoint &p : {QPoint(1, 1), QPoint(4, 100), QPoint(303, 5), QPoint(150, 186)})
        QCOMPARE(QColor(image.pixel(origin + p)), QColor(0xE3, 0xE6, 0xE8));
}

void tst_MainPanel::layout()
{
    auto *items = panel->findChild<ItemPanel *>();
    auto *controls = panel->findChild<ControlPanel *>();
    auto *area = panel->findChild<QTextEdit *>();
    auto *help = panel->findChild<TavHelpButton *>();
    QVERIFY(items && controls && area && help);

    // The widgets may sit inside containers, and their own geometry is relative to the direct
    // parent. Mapping gives all of them the panel's coordinates.
    const auto inPanel = [this](QWidget *widget) {
        return QRect(widget->mapTo(panel, QPoint(0, 0)), widget->size());
    };
    // The columns sit at the bottom; both are 418 pixels high.
    QCOMPARE(inPanel(items), QRect(316, 36, 254, 418));
    // Going down the left column, the view ends at 46 + 127 = 173 and the display follows 4 pixels
    // later at 177. The keypad ends at 420, and the controls run from 426 to 454, the bottom of
    // the panel.
    QCOMPARE(inPanel(view), QRect(8, 46, 292, 127));
    QCOMPARE(inPanel(display), QRect(8, 177, 292, 40));
    QCOMPARE(inPanel(area), QRect(0, 231, 308, 73));
    QCOMPARE(inPanel(pad), QRect(0, 310, 308, 110));
    QCOMPARE(inPanel(controls), QRect(0, 426, 308, 28));
    // The 18-pixel buttons are centred in the strip, which the 20-pixel label sets.
    QCOMPARE(inPanel(help), QRect(552, 1, 18, 18));

    QCOMPARE(view->horizontalHeader()->height(), 28);
    QCOMPARE(view->horizontalHeader()->sectionResizeMode(0), QHeaderView::Stretch);
    // The three fixed columns take 165 pixels, and column 0 stretches over the rest of the view.
    for (int column = 1; column < 4; ++column) {
        QCOMPARE(view->horizontalHeader()->sectionResizeMode(column), QHeaderView::Fixed);
        QCOMPARE(view->horizontalHeader()->sectionSize(column), 55);
    }
}

void tst_MainPanel::helpWindowReused()
{
    // Searches the top-level widgets, because the help window has no parent and cannot be found
    // through the panel.
    const auto helpWindows = [] {
        QList<HelpWindow *> found;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *window = qobject_cast<HelpWindow *>(widget))
                found << window;
        return found;
    };
    QVERIFY(helpWindows().isEmpty());
    auto *help = panel->findChild<TavHelpButton *>();
    QVERIFY(help);
    // Holds only while nothing earlier in this process has opened the help window. A test placed
    // before this one that clicks the help button would break this check.
    QVERIFY(!WebEngineLoaded(QCoreApplication::applicationPid()));

    QTest::mouseClick(help, Qt::LeftButton);
    QVERIFY(WebEngineLoaded(QCoreApplication::applicationPid()));
    const QList<HelpWindow *> first = helpWindows();
    QCOMPARE(first.size(), 1);
    HelpWindow *window = first.at(0);
    QVERIFY(window->isVisible());
    // Without a parent the window is not deleted along with the panel, so the test has to delete
    // it at the end.
    QVERIFY(!window->parent());
    QCOMPARE(window->windowTitle(), QStringLiteral("Help"));

    window->close();
    QVERIFY(!window->isVisible());
    QTest::mouseClick(help, Qt::LeftButton);
    // Comparing the pointer shows that closing only hid the window and that the second click
    // showed the same one again.
    QCOMPARE(helpWindows(), QList<HelpWindow *>{window});
    QVERIFY(window->isVisible());

    // Open behind the till, or minimised: the click brings it to the front.
    for (bool blMinimised : {false, true}) {
        // Puts the till in front first. Without waiting for that, the help window could still be
        // active from the step before, and the last check would prove nothing.
        panel->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), panel);
        if (blMinimised)
            window->showMinimized();
        QTest::mouseClick(help, Qt::LeftButton);
        QCOMPARE(helpWindows(), QList<HelpWindow *>{window});
        QVERIFY(window->isVisible());
        QVERIFY(!window->isMinimized());
        // The window system hands over activation in its own time, so this check is repeated until
        // it holds or times out.
        QTRY_COMPARE(QApplication::activeWindow(), window);
    }

    delete window; // the program keeps it for good; the test cleans up
}

QTEST_MAIN(tst_MainPanel)
#include "tst_mainpanel.moc"
