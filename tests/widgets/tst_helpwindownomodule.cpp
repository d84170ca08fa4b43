// The help window where its web view module is missing: it still opens, as a
// window with an empty page, and the web engine is never loaded.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLayout>
#include <QTemporaryDir>
#include <QtTest>

#include "widgets/HelpWindow.h"

namespace {

bool WebEngineLoaded()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libQt5WebKit");
}

} // namespace

class TstHelpWindowNoModule : public QObject
{
    Q_OBJECT
private slots:
    void opensWithEmptyPage();
};

void TstHelpWindowNoModule::opensWithEmptyPage()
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

        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        window.show();
        QVERIFY(window.isVisible());
    }
    QVERIFY(!WebEngineLoaded());
}

QTEST_MAIN(TstHelpWindowNoModule)
#include "tst_helpwindownomodule.moc"
