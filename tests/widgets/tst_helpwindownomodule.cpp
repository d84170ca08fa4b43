// The help window where its web view module is missing: it shows the page in
// a plain rich-text browser, readable on a dark desktop too, and the web
// engine is never loaded.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QTextBrowser>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/shared/DesktopBackground.h"
#include "tests/shared/ProcessFigures.h"
#include "tests/shared/WindowChecks.h"
#include "widgets/HelpWindow.h"

class tst_HelpWindowNoModule : public QObject
{
    Q_OBJECT
private slots:
    void showsPageInBrowser();
};

void tst_HelpWindowNoModule::showsPageInBrowser()
{
    const QStringList modules = QDir(QCoreApplication::applicationDirPath())
                                    .entryList({QStringLiteral("*tilvara_helpview*")}, QDir::Files);
    QVERIFY2(modules.isEmpty(), qPrintable(modules.join(QLatin1Char(' '))));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile page(dir.filePath(QStringLiteral("page.html")));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<html><head><style>body { color: #36434D; background-color: #FFFFFF; }</style></head>"
               "<body><p>Text \xe8\xaa\xaa\xe6\x98\x8e</p></body></html>");
    page.close();

    const DesktopBackground dark; // a dark theme

    // Twice: the second window meets the module already found missing.
    for (int i = 0; i < 2; ++i) {
        HelpWindow window(QStringLiteral("Help"), dir.path(), QStringLiteral("page.html"));
        QVERIFY(window.isWindow());
        QVERIFY(!window.parent());
        QCOMPARE(window.windowTitle(), QStringLiteral("Help"));
        QCOMPARE(window.size(), QSize(700, 500));
        QVERIFY(window.layout());
        QCOMPARE(window.layout()->count(), 1);
        auto *browser = qobject_cast<QTextBrowser *>(window.layout()->itemAt(0)->widget());
        QVERIFY(browser);
        QCOMPARE(browser->toPlainText(), QString::fromUtf8("Text \xe8\xaa\xaa\xe6\x98\x8e"));

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage shown = browser->viewport()->grab().toImage();
        QCOMPARE(shown.pixelColor(shown.width() - 4, shown.height() - 4).name(), QStringLiteral("#ffffff"));
        CheckCloseOnlyHides(window);
    }
    QVERIFY(!WebEngineLoaded(QCoreApplication::applicationPid()));
}

QTEST_MAIN(tst_HelpWindowNoModule)
#include "tst_helpwindownomodule.moc"
