/*
 * Loads HelpWindow on real pages and reads the result back through its web view. initTestCase
 * writes three small pages into m_dir before any other test, and both window and the rows of
 * page_data depend on them; shippedPages reads the pages under help beside the test executable
 * instead. ViewOf finds the view inside the window and PlainText reads the text of its main frame.
 * Loading goes on after the constructor returns, so text or title is polled before what needs a
 * loaded page is compared.
 */
#include <QApplication>
#include <QFile>
#include <QLayout>
#include <QTemporaryDir>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>
#include <QtTest>

#include "tests/shared/DesktopBackground.h"
#include "tests/shared/WindowChecks.h"
#include "widgets/HelpWindow.h"

namespace {

// Gives null both for no view and for several, so a caller's check for null also proves that the
// window holds exactly one.
QWebView *ViewOf(HelpWindow &window)
{
    const auto views = window.findChildren<QWebView *>();
    return views.size() == 1 ? views.first() : nullptr;
}

QString PlainText(QWebView *view)
{
    return view->page()->mainFrame()->toPlainText();
}

} // namespace

class tst_HelpWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void window();
    void page_data();
    void page();
    void shippedPages_data();
    void shippedPages();

private:
    QTemporaryDir m_dir;
};

void tst_HelpWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The array holds a NUL in the middle besides the one that ends the literal. Its size less 1
    // keeps the inner one and drops the last; built from the pointer alone, the QByteArray would
    // stop after "Before</p>".
    static const char withNul[] = "<html><body><p>Before</p>\0<p>After</p></body></html>";
    const struct { const char *name; QByteArray bytes; } files[] = {
        {"page.html", QByteArray("<html><head><meta charset=\"utf-8\"><title>Page title</title></head>"
                                 "<body><p>First line \xc3\xbc \xe8\xaa\xaa\xe6\x98\x8e</p></body></html>")},
        {"nul.html", QByteArray(withNul, sizeof withNul - 1)},
        {"empty.html", QByteArray()},
    };
    for (const auto &f : files) {
        QFile file(m_dir.filePath(QLatin1String(f.name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A failed write gives -1 and a short one a smaller count, so either stops the run here.
        // For empty.html the comparison is 0 with 0, and opening for writing has already created
        // the file.
        QCOMPARE(file.write(f.bytes), qint64(f.bytes.size()));
    }
}

void tst_HelpWindow::window()
{
    HelpWindow window(QStringLiteral("Help"), m_dir.path(), QStringLiteral("page.html"));
    QVERIFY(window.isWindow());
    QVERIFY(!window.parent());
    QCOMPARE(window.windowTitle(), QStringLiteral("Help"));
    QCOMPARE(window.size(), QSize(700, 500));
    // The window here is a local object, so deleting itself on close would delete something that
    // was never made with new.
    QVERIFY(!window.testAttribute(Qt::WA_DeleteOnClose));

    QWebView *view = ViewOf(window);
    QVERIFY(view);
    QCOMPARE(view->parentWidget(), &window);
    QVERIFY(window.layout());
    QCOMPARE(window.layout()->indexOf(view), 0);

    CheckCloseOnlyHides(window);
    // The view is looked up again after the close check, so it must have outlived the close, with
    // the page in it.
    QTRY_VERIFY(PlainText(ViewOf(window)).contains(QStringLiteral("First line")));
}

void tst_HelpWindow::page_data()
{
    QTest::addColumn<QString>("dir");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");

    const QString dir = m_dir.path();
    QTest::newRow("UTF-8 page") << dir << "page.html" << QString::fromUtf8("First line \xc3\xbc \xe8\xaa\xaa\xe6\x98\x8e")
                                << "Page title";
    QTest::newRow("folder with trailing slash") << dir + "/" << "page.html"
                                                << QString::fromUtf8("First line \xc3\xbc \xe8\xaa\xaa\xe6\x98\x8e")
                                                << "Page title";
    // This page has no title element, hence the empty title; the text after the NUL must not show
    // up.
    QTest::newRow("text ends at NUL") << dir << "nul.html" << "Before" << "";
    QTest::newRow("empty file") << dir << "empty.html" << "" << "";
    // This row and the next name a file that does not exist: the window must still come up, with a
    // view that has neither text nor title.
    QTest::newRow("missing file") << dir << "missing.html" << "" << "";
    QTest::newRow("missing folder") << dir + "/nowhere" << "page.html" << "" << "";
}

void tst_HelpWindow::page()
{
    QFETCH(QString, dir);
    QFETCH(QString, file);
    QFETCH(QString, text);
    QFETCH(QString, title);

    HelpWindow window(QStringLiteral("Help"), dir, file);
    QCOMPARE(window.windowTitle(), QStringLiteral("Help"));
    QWebView *view = ViewOf(window);
    QVERIFY(view);
    // Trimmed, so that line breaks around the paragraph do not count.
    QTRY_COMPARE(PlainText(view).trimmed(), text);
    // Needs no polling of its own: the title stands in the head, ahead of the text just waited
    // for.
    QCOMPARE(view->title(), title);
}

void tst_HelpWindow::shippedPages_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("title");

    QTest::newRow("enu") << "enu" << "Tilvara Help";
    QTest::newRow("cht") << "cht" << QString::fromUtf8("Tilvara \xe8\xaa\xaa\xe6\x98\x8e");
}

// The pages the build puts beside the executables, read as the till reads
// them; each carries the worked example of the stream with its real tabs.
void tst_HelpWindow::shippedPages()
{
    QFETCH(QString, lang);
    QFETCH(QString, title);

    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/help/") + lang;
    QVERIFY2(QFile::exists(dir + QStringLiteral("/tilvara.html")), qPrintable(dir));
    // On a dark desktop too the page's dark text sits on its own white.
    const DesktopBackground dark; // a dark theme
    HelpWindow window(QStringLiteral("Help"), dir, QStringLiteral("tilvara.html"));
    QWebView *view = ViewOf(window);
    QVERIFY(view);
    QTRY_COMPARE(view->title(), title);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The name has the form #rrggbb, so the colour is compared without its alpha.
    QCOMPARE(view->grab().toImage().pixelColor(4, 4).name(), QStringLiteral("#ffffff"));

    const QString text = PlainText(view);
    const QString example = QStringLiteral(
        "Tavro Transaction Start\n"
        "Coffee x 2\t\t\t\t$10\n"
        "Sandwich x 1\t\t\t\t$8\n"
        "Apple Pie x 1\t\t\t\t$90\n"
        "(Delete) Sandwich x 1\t\t\t\t$8\n"
        "\nTotal:\t\t$100\n"
        "Paid:\t\t$1000\n"
        "Balance:\t\t$900\n"
        "\nTransaction Finish\n");
    // One unbroken match: a lost tab, a changed line break or a reordered line fails it, and the
    // message then shows the whole text.
    QVERIFY2(text.contains(example), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Tea x 3\t\t\t\t$15\n=== CANCEL ===")));
    for (const char *word : {"8081", "Lunch", "Drinks", "Others", "Chocolate Brownie", "Hamberger", "<-", "00",
                             "Delete", "Clear", "Cancel", "Cash"})
        QVERIFY2(text.contains(QLatin1String(word)), word);
}

QTEST_MAIN(tst_HelpWindow)
#include "tst_helpwindow.moc"
