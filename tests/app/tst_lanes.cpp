// Several tills side by side: each window streams only its own sales on its
// own port, and says which lane it is where the plain till says nothing.

#include <QAbstractButton>
#include <QLabel>
#include <QNetworkInterface>
#include <QTableView>
#include <QTcpServer>
#include <QtTest>

#include <memory>

#include "app/MainPanel.h"
#include "app/MainWindow.h"
#include "pos/TCPOutput.h"
#include "resources/Appearance.h"
#include "tests/shared/Clicks.h"
#include "tests/shared/FreePort.h"
#include "tests/shared/StderrCapture.h"
#include "tests/shared/StreamClient.h"
#include "tests/shared/StreamTexts.h"
#include "tests/shared/TestFormat.h"

// QTest keeps column values in QVariants, so the type has to be declared before laneNamed_data can
// add it as a column.
Q_DECLARE_METATYPE(StreamSettings)

namespace {

// Default settings with only the port replaced, passed through WithTestFormat. laneNamed_data
// starts from plain default settings instead.
StreamSettings Lane(quint16 port)
{
    StreamSettings settings;
    settings.Port = port;
    return WithTestFormat(settings);
}

// Returns false instead of clicking when no button has the label or the button is hidden. Callers
// join two clicks with && inside QVERIFY, so a failed category click stops the item click as well.
bool Click(const QWidget &window, const QString &label)
{
    QAbstractButton *button = FindButton(window, label);
    if (!button || !button->isVisible())
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return true;
}

// Finds the strip by the start of its text. Without such a label the result is empty, which fails
// the comparisons in the callers.
QString StripText(const QWidget &window)
{
    const auto labels = window.findChildren<QLabel *>();
    for (const QLabel *label : labels)
        if (label->text().startsWith(QLatin1String("IP address: ")))
            return label->text();
    return {};
}

} // namespace

class tst_Lanes : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void twoLanesEachStreamOnlyTheirOwn();
    void takenLanePortIsSaid();
    void foreignListenAddressIsSaid();
    void laneNamed_data();
    void laneNamed();
};

void tst_Lanes::initTestCase()
{
    InstallAppearance(*qApp);
}

void tst_Lanes::twoLanesEachStreamOnlyTheirOwn()
{
    // Two windows given one port could not both listen on it, so the numbers are compared before
    // any window is built.
    const quint16 portA = FreePort();
    const quint16 portB = FreePort();
    QVERIFY(portA != portB);
    MainWindow laneA(Lane(portA));
    MainWindow laneB(Lane(portB));
    laneA.show();
    laneB.show();
    QVERIFY(QTest::qWaitForWindowExposed(&laneA) && QTest::qWaitForWindowExposed(&laneB));
    StreamClient clientA(portA);
    StreamClient clientB(portB);
    // Both connections must be counted before the first key is clicked, because the comparisons
    // below expect each stream from its first byte.
    QTRY_COMPARE(laneA.findChild<TCPOutput *>()->ClientCount(), 1);
    QTRY_COMPARE(laneB.findChild<TCPOutput *>()->ClientCount(), 1);

    // Rung up in turns, so that each lane is busy while the other sells.
    QVERIFY(ClickKeys(laneA, "2"));
    QVERIFY(ClickKeys(laneB, "3"));
    QVERIFY(Click(laneA, "Drinks") && Click(laneA, "Coffee"));
    QVERIFY(Click(laneB, "Drinks") && Click(laneB, "Tea"));
    QVERIFY(Click(laneA, "Lunch") && Click(laneA, "Sandwich"));
    QVERIFY(Click(laneA, "Others") && Click(laneA, "Apple Pie"));
    QVERIFY(Click(laneB, "Cancel"));
    // Rows count from 0: Coffee is row 0, Sandwich row 1 and Apple Pie row 2, so this selects the
    // Sandwich that Delete then takes off.
    QVERIFY(ClickRow(*laneA.findChild<QTableView *>(), 1));
    QVERIFY(Click(laneA, "Delete"));
    QVERIFY(ClickKeys(laneA, "1000"));
    QVERIFY(Click(laneA, "Cash"));

    // Two coffees at 5 make 10, then 8 and 90 bring the sum to 108. Deleting the sandwich leaves
    // 100, and 1000 in cash gives 900 change.
    const QByteArray saleA = StartLine + Line("Coffee", 2, 10) + Line("Sandwich", 1, 8) + Line("Apple Pie", 1, 90)
        + "(Delete) " + Line("Sandwich", 1, 8) + Totals(100, 1000, 900);
    // Three teas at 5 make 15. The sale is cancelled, so no totals follow.
    const QByteArray saleB = StartLine + Line("Tea", 3, 15) + CancelLine;
    // Waiting for the full length first lets the next line compare the bytes once. The literal 172
    // also pins the length apart from the helpers that build saleA.
    QTRY_COMPARE(clientA.received.size(), 172);
    QCOMPARE(clientA.received, saleA);
    QTRY_COMPARE(clientB.received, saleB);

    // Each window says which lane it is.
    const auto addresses = QNetworkInterface::allAddresses();
    QCOMPARE(StripText(laneA), "IP address: " + AddressList(addresses, portA));
    QCOMPARE(laneA.windowTitle(), QStringLiteral("Tilvara (port %1)").arg(portA));
    QCOMPARE(laneB.windowTitle(), QStringLiteral("Tilvara (port %1)").arg(portB));
}

// The lane still works, and its strip names its own port as taken.
void tst_Lanes::takenLanePortIsSaid()
{
    // Port 0 lets the system pick a free port. The holder is declared before the window and so
    // outlives it, which keeps the port taken throughout.
    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress::Any, 0));
    MainWindow lane(Lane(holder.serverPort()));
    // The window is never shown and no events are processed, so the strip must already have its
    // text when the constructor returns.
    QCOMPARE(StripText(lane), QStringLiteral("IP address: port %1 is taken, no client can connect").arg(holder.serverPort()));
    QCOMPARE(lane.windowTitle(), QStringLiteral("Tilvara (port %1)").arg(holder.serverPort()));
}

// An address that is not the machine's: the till runs, and both the strip and
// standard error say where it could not listen.
void tst_Lanes::foreignListenAddressIsSaid()
{
    // The capture has to start before the window is built, since the message is expected by the
    // time the constructor returns.
    StderrCapture said;
    StreamSettings settings = Lane(FreePort());
    settings.listenAddress = QHostAddress(QStringLiteral("192.0.2.1")); // documentation range, never local
    MainWindow lane(settings);
    const QStringList lines = said.Lines();
    // Exactly one line is expected, and this check also guards lines[0] below.
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("tilvara: cannot listen on TCP port %1 of 192.0.2.1: ").arg(settings.Port)),
             qPrintable(lines[0]));
    QVERIFY2(StripText(lane).startsWith(QStringLiteral("IP address: port %1 cannot be opened").arg(settings.Port)),
             qPrintable(StripText(lane)));
}

void tst_Lanes::laneNamed_data()
{
    QTest::addColumn<StreamSettings>("settings");
    QTest::addColumn<QString>("strip"); // with every address as 10.0.0.7 alone
    QTest::addColumn<QString>("title"); // empty: the plain till's, which the window leaves unset

    // One object is changed from row to row, so each row inherits what the rows before it set:
    // "one address" still has port 8082. Reordering rows changes their meaning.
    StreamSettings settings;
    QTest::newRow("plain till") << settings << "10.0.0.7:8081" << "";
    settings.Port = 8082;
    QTest::newRow("other port") << settings << "10.0.0.7:8082" << "Tilvara (port 8082)";
    settings.listenAddress = QHostAddress(QStringLiteral("127.0.0.1"));
    QTest::newRow("one address") << settings << "127.0.0.1:8082" << "Tilvara (127.0.0.1:8082)";
    settings.listenAddress = QHostAddress(QStringLiteral("::1"));
    QTest::newRow("IPv6 address") << settings << "[::1]:8082" << "Tilvara ([::1]:8082)";
    settings.listenAddress = QHostAddress(QHostAddress::AnyIPv4);
    settings.Port = 8081;
    // The port is 8081 again, but the address is not the default one, so this lane is not plain
    // and still gets a title.
    QTest::newRow("every IPv4 address") << settings << "10.0.0.7:8081" << "Tilvara (port 8081)";
    // Starts from the defaults again, so that the address of the row above does not carry over.
    settings = {};
    settings.blListen = false;
    settings.udpTargets = {{QStringLiteral("127.0.0.1"), 5000}};
    QTest::newRow("not listening") << settings << "not listening" << "Tilvara (not listening)";
}

void tst_Lanes::laneNamed()
{
    QFETCH(StreamSettings, settings);
    QFETCH(QString, strip);
    QFETCH(QString, title);

    // An empty title column marks the plain till, so one column gives the expected answer for both
    // IsPlainLane and the title.
    QCOMPARE(IsPlainLane(settings), title.isEmpty());
    // The address is passed in rather than read from the machine, which makes the expected strip
    // the same everywhere.
    QCOMPARE(StreamAddresses({QHostAddress(QStringLiteral("10.0.0.7"))}, settings), strip);
    if (!title.isEmpty())
        QCOMPARE("Tilvara (" + LaneName(settings) + ")", title);
}

QTEST_MAIN(tst_Lanes)
#include "tst_lanes.moc"
