// The help window where its web view module is missing: it still opens, as a
// window with an empty page, and the web engine is never loaded.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/shared/ProcessFigures.h"
#include "tests/shared/WindowChecks.h"
#include "widgets/HelpWindow.h"

class tst_HelpWindowNoModule : public QObject
{
    Q_OBJECT
private slots:
    void opensWithEmptyPage();
};

void tst_HelpWindowNoModule::opensWithEmptyPage()
{
    const QStringList modules = QDir(QCoreApplication::applicationDirPath())
                                    .entryList({QStringLiteral("*tilvara_helpview*")}, QDir::Files);
    QVERIFY2(modules.isEmpty(), qPrintable(modules.join(QLatin1Char(' '))));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile page(dir.filePath(QStringLiteral("page.html")));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write("<html><body><p>Text</p></body></html>");
    page.close();

    // Twice: the second window meets the module already found missing.
    for (int i = 0; i < 2; ++i) {
        HelpWindow window(QStringLiteral("Help"), dir.path(), QStringLiteral("page.html"));
        QVERIFY(window.isWindow());
        QVERIFY(!window.parent());
        QCOMPARE(window.windowTitle(), QStringLiteral("Help"));
        QCOMPARE(window.size(), QSize(700, 500));
        QVERIFY(window.layout());
        QCOMPARE(window.layout()->count(), 0);
        QVERIFY(window.findChildren<QWidget *>().isEmpty());

        CheckCloseOnlyHides(window);
    }
    QVERIFY(!WebEngineLoaded(QCoreApplication::applicationPid()));
}

QTEST_MAIN(tst_HelpWindowNoModule)
#include "tst_helpwindownomodule.moc"
