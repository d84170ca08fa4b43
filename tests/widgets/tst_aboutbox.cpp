/*
 * Opens the real about box over a shown parent and compares what a ModalBoxCloser recorded with
 * the values of each data row. That object is made before ShowAboutBox() and read after it
 * returns, when no modal widget may be left. One test covers the text, title, parent and style
 * sheet, the other the background under a light and a dark desktop colour.
 */
#include <QApplication>
#include <QWidget>
#include <QtTest>

#include "tests/shared/DesktopBackground.h"
#include "tests/shared/ModalBoxCloser.h"
#include "widgets/AboutBox.h"

class tst_AboutBox : public QObject
{
    Q_OBJECT
private slots:
    void content_data();
    void content();
    void background_data();
    void background();
};

void tst_AboutBox::content_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("heading");

    QTest::newRow("the till's own data")
        << "Tilvara" << "1.0.0-0006" << "2018" << "<H3>Tilvara Version 1.0.0-0006</H3>";
    // Markers inside the values are text, not places for the later values.
    QTest::newRow("marker in the name")
        << "Til%2vara" << "1.0.0-0006" << "2018" << "<H3>Til%2vara Version 1.0.0-0006</H3>";
    // With one arg() call per value, the version's %1 would become the lowest marker and a year
    // filled in next would land there.
    QTest::newRow("markers in name and version")
        << "%3 %4" << "%1" << "2018" << "<H3>%3 %4 Version %1</H3>";
    QTest::newRow("marker in the year")
        << "Tilvara" << "1.0.0-0006" << "%1%4" << "<H3>Tilvara Version 1.0.0-0006</H3>";
}

void tst_AboutBox::content()
{
    QFETCH(QString, name);
    QFETCH(QString, version);
    QFETCH(QString, year);
    QFETCH(QString, heading);

    QWidget parent;
    // Unlike the sheet expected below, so finding that one proves the call replaced this.
    parent.setStyleSheet(QStringLiteral("QWidget { color: red }"));
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));

    ModalBoxCloser seen;
    ShowAboutBox(&parent, name, version, year);

    QVERIFY(seen.found);
    QCOMPARE(seen.title, name);
    QCOMPARE(seen.parent, &parent);
    QVERIFY(seen.modal);

    // Heading, then one paragraph holding the one-line copyright with the year.
    QVERIFY2(seen.text.startsWith(heading + QStringLiteral("<p>")), qPrintable(seen.text));
    // The 3 skips the paragraph tag checked just above.
    const QString copyright = seen.text.mid(heading.size() + 3);
    QVERIFY2(copyright.contains(year), qPrintable(copyright));
    QVERIFY(!copyright.contains(QLatin1Char('\n')));
    QVERIFY(!copyright.contains(QLatin1Char('<')));
    QVERIFY(!copyright.trimmed().isEmpty());
    // The year goes first, as one row's year is itself %1%4; a percent sign still left would be an
    // unfilled marker.
    QVERIFY2(!QString(copyright).remove(year).contains(QLatin1Char('%')), qPrintable(seen.text));

    // The parent's earlier sheet is replaced before the box shows, and stays.
    const QString sheet = QStringLiteral("QMessageBox { font-size: 10pt }");
    QCOMPARE(seen.parentSheetWhileOpen, sheet);
    QCOMPARE(parent.styleSheet(), sheet);
    QVERIFY(!QApplication::activeModalWidget());
}

void tst_AboutBox::background_data()
{
    QTest::addColumn<QColor>("desktop");
    QTest::addColumn<bool>("kept");

    // Read before background() sets up its DesktopBackground, so this is the test platform's own
    // colour.
    QTest::newRow("light desktop") << QApplication::palette().color(QPalette::Window) << true;
    QTest::newRow("dark desktop") << QColor("#202020") << false;
}

// The box's text is the style sheet's dark #36434D: on a dark desktop the box
// must not take the desktop's background, while on a light one nothing changes.
void tst_AboutBox::background()
{
    QFETCH(QColor, desktop);
    QFETCH(bool, kept);

    // Named, so it lasts until the function returns; a temporary would be gone before the box
    // opens.
    const DesktopBackground theme(desktop);

    QWidget parent;
    parent.setStyleSheet(QStringLiteral("QWidget { color: #36434D }"));
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    ModalBoxCloser seen;
    ShowAboutBox(&parent, QStringLiteral("Tilvara"), QStringLiteral("1.0.0-0006"), QStringLiteral("2018"));

    QVERIFY(seen.found);
    // Lightness runs from 0 to 255: the dark row's #202020 has 32, so it cannot pass the check for
    // over 200.
    if (kept)
        QCOMPARE(seen.background.name(), desktop.name());
    else
        QVERIFY2(seen.background.lightness() > 200, qPrintable(seen.background.name()));
}

QTEST_MAIN(tst_AboutBox)
#include "tst_aboutbox.moc"
