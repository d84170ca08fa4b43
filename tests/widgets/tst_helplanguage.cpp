#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <cstdio>

#include "widgets/HelpLanguage.h"

// Run with this argument, the program prints the help folder chosen for the
// locale of its own environment; the test starts itself that way.
static const char kPrintArgument[] = "--print-help-language";

class tst_HelpLanguage : public QObject
{
    Q_OBJECT
private slots:
    void mapping_data();
    void mapping();
    void followsSystemLocale_data();
    void followsSystemLocale();
};

void tst_HelpLanguage::mapping_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("folder");

    QTest::newRow("zh_TW") << "zh_TW" << "cht";
    QTest::newRow("zh_TW with a suffix") << "zh_TW_x" << "cht";
    QTest::newRow("zh_CN") << "zh_CN" << "enu";
    QTest::newRow("zh_HK") << "zh_HK" << "enu";
    QTest::newRow("zh alone") << "zh" << "enu";
    QTest::newRow("zh_tw lower case") << "zh_tw" << "enu";
    QTest::newRow("en") << "en" << "enu";
    QTest::newRow("en_US") << "en_US" << "enu";
    QTest::newRow("de_DE") << "de_DE" << "enu";
    QTest::newRow("ja_JP") << "ja_JP" << "enu";
    QTest::newRow("C") << "C" << "enu";
    QTest::newRow("empty") << "" << "enu";
    // Matching is by prefix of the whole name, not of the language part.
    QTest::newRow("TW territory, other language") << "en_TW" << "enu";
    QTest::newRow("start of a key only") << "zh_T" << "enu";
}

void tst_HelpLanguage::mapping()
{
    QFETCH(QString, locale);
    QFETCH(QString, folder);
    QCOMPARE(HelpLanguage(locale), folder);
}

void tst_HelpLanguage::followsSystemLocale_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("folder");

    QTest::newRow("zh_TW") << "zh_TW.UTF-8" << "cht";
    QTest::newRow("zh_CN") << "zh_CN.UTF-8" << "enu";
    QTest::newRow("de_DE") << "de_DE.UTF-8" << "enu";
    QTest::newRow("en_US") << "en_US.UTF-8" << "enu";
}

// The no-argument form reads the locale of the process, which is fixed when
// the process starts; so each locale gets a child process of its own.
void tst_HelpLanguage::followsSystemLocale()
{
    QFETCH(QString, lang);
    QFETCH(QString, folder);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LC_NUMERIC", "LC_CTYPE", "LANG", "LANGUAGE"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("LC_ALL"), lang);
    env.insert(QStringLiteral("LANG"), lang);

    QProcess child;
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kPrintArgument)});
    QVERIFY2(child.waitForFinished(30000), qPrintable(child.errorString()));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    // First line: the locale the child saw, so a failure shows what it was.
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.at(0).startsWith(lang.left(5)), qPrintable(lines.at(0)));
    QCOMPARE(lines.at(1), folder);
}

int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], kPrintArgument) == 0) {
        QCoreApplication app(argc, argv);
        std::printf("%s\n%s\n", qPrintable(QLocale::system().name()), qPrintable(HelpLanguage()));
        return 0;
    }
    QCoreApplication app(argc, argv);
    tst_HelpLanguage test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_helplanguage.moc"
