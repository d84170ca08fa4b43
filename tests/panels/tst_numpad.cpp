/*
 * Clicks the keys of a NumPad and checks the number it holds, the Updated signals it sends and how
 * its buttons are laid out. A fresh pad is made and shown for each test and each data row and
 * deleted afterwards, so a row starts at 0 with no signals left over. The table of keys centres on
 * the upper limit of 10^15: a key that would go past it changes nothing and sends nothing, while
 * an accepted key sends one Updated with the new number.
 */
#include "panels/NumPad.h"
#include "tests/shared/Clicks.h"
#include "widgets/TavButton.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

class tst_NumPad : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void layout();
    void keys_data();
    void keys();
    void typingSequence();
    void noFocusNoKeyboard();

private:
    NumPad *pad = nullptr;
};

void tst_NumPad::init()
{
    pad = new NumPad;
    pad->show();
    QVERIFY(QTest::qWaitForWindowExposed(pad));
}

void tst_NumPad::cleanup()
{
    delete pad;
    pad = nullptr;
}

void tst_NumPad::layout()
{
    const QStringList rows[] = {{"7", "8", "9"}, {"4", "5", "6"}, {"1", "2", "3"}, {"0", "00", "<-"}};
    auto *grid = qobject_cast<QGridLayout *>(pad->layout());
    QVERIFY(grid);
    // The keys of the four rows make up all 12, so Reset has no button here and keys() calls it as
    // a method.
    QCOMPARE(pad->findChildren<TavButton *>().size(), 12);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            QAbstractButton *button = FindButton(*pad, rows[r][c]);
            QVERIFY2(button, qPrintable(rows[r][c]));
            QCOMPARE(grid->itemAtPosition(r, c)->widget(), button);
            QCOMPARE(button->size(), QSize(100, 24));
        }
    }
    // The buttons take 3 * 100 = 300 by 4 * 24 = 96, which leaves 8 across and 14 down for gaps
    // and margins.
    QCOMPARE(pad->sizeHint(), QSize(308, 110));
}

void tst_NumPad::keys_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("key");
    QTest::addColumn<qulonglong>("expected");
    QTest::addColumn<bool>("emitted");

    const QString e13 = QStringLiteral("10000000000000");
    const QString e14 = QStringLiteral("100000000000000");
    const QString e15 = QStringLiteral("1000000000000000");
    const QString nines = QStringLiteral("999999999999999");
    // 0 is left out because 10^14 accepts it and becomes exactly 10^15, while 1 would already be
    // one too many. It is added back below for the starts that refuse it as well.
    const QStringList refusedAtLimit = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "00"};

    // An accepted key sends its signal even when the number stays the same.
    QTest::newRow("0 at 0") << QString() << "0" << 0ULL << true;
    QTest::newRow("00 at 0") << QString() << "00" << 0ULL << true;
    QTest::newRow("<- at 0") << QString() << "<-" << 0ULL << true;
    QTest::newRow("<- at 7") << "7" << "<-" << 0ULL << true;
    QTest::newRow("Reset at 0") << QString() << "Reset" << 0ULL << true;
    QTest::newRow("Reset at 123") << "123" << "Reset" << 0ULL << true;

    QTest::newRow("10^14 then 0") << e14 << "0" << 1000000000000000ULL << true;
    for (const QString &key : refusedAtLimit)
        QTest::addRow("10^14 then %s", qPrintable(key)) << e14 << key << 100000000000000ULL << false;

    QTest::newRow("10^13 then 00") << e13 << "00" << 1000000000000000ULL << true;
    // 00 is taken whole or not at all: one zero would fit, giving 100000000000010, but two give
    // 10^15 + 100, so the number stays as it was.
    QTest::newRow("10^13+1 then 00") << "10000000000001" << "00" << 10000000000001ULL << false;

    for (const QString &key : refusedAtLimit + QStringList{"0"})
        QTest::addRow("15 nines then %s", qPrintable(key)) << nines << key << 999999999999999ULL << false;
    QTest::newRow("15 nines then <-") << nines << "<-" << 99999999999999ULL << true;

    for (const QString &key : refusedAtLimit + QStringList{"0"})
        QTest::addRow("10^15 then %s", qPrintable(key)) << e15 << key << 1000000000000000ULL << false;
    QTest::newRow("10^15 then <-") << e15 << "<-" << 100000000000000ULL << true;
    QTest::newRow("10^15 then Reset") << e15 << "Reset" << 0ULL << true;
}

void tst_NumPad::keys()
{
    QFETCH(QString, start);
    QFETCH(QString, key);
    QFETCH(qulonglong, expected);
    QFETCH(bool, emitted);

    QVERIFY(ClickKeys(*pad, start));
    QCOMPARE(pad->GetCount(), start.isEmpty() ? 0ULL : start.toULongLong());

    // Attached only after the start is entered, so that it counts nothing but the key under test.
    QSignalSpy spy(pad, &NumPad::Updated);
    if (key == QLatin1String("Reset")) {
        pad->Reset();
    } else {
        QAbstractButton *button = FindButton(*pad, key);
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QCOMPARE(pad->GetCount(), expected);
    if (emitted) {
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toULongLong(), expected);
    } else {
        QCOMPARE(spy.count(), 0);
    }
}

void tst_NumPad::typingSequence()
{
    QCOMPARE(pad->GetCount(), 0ULL);
    QSignalSpy spy(pad, &NumPad::Updated);
    // 00 counts as one key with one signal, so 123 goes straight to 12300 without passing 1230.
    for (const char *label : {"1", "2", "3", "00", "<-"})
        QTest::mouseClick(FindButton(*pad, QString::fromLatin1(label)), Qt::LeftButton);

    QList<qulonglong> values;
    for (const QList<QVariant> &args : spy)
        values << args.at(0).toULongLong();
    QCOMPARE(values, (QList<qulonglong>{1, 12, 123, 12300, 1230}));
}

void tst_NumPad::noFocusNoKeyboard()
{
    auto *editor = new QLineEdit(pad);
    editor->show();
    editor->setFocus();
    // Focus arrives only once the window is active, hence the wait; the later check that it stays
    // would mean nothing without it.
    QTRY_VERIFY(editor->hasFocus());

    QSignalSpy spy(pad, &NumPad::Updated);
    QTest::mouseClick(FindButton(*pad, QStringLiteral("5")), Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    QVERIFY(editor->hasFocus());

    for (TavButton *button : pad->findChildren<TavButton *>())
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);

    // Keys typed on the keyboard go to the focused editor, never to the pad.
    QTest::keyClicks(editor, QStringLiteral("7"));
    // Even a key sent straight to the pad is ignored; otherwise the number would be 57 and not 5,
    // and a second signal would have come.
    QTest::keyClick(pad, Qt::Key_7);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(pad->GetCount(), 5ULL);
}

QTEST_MAIN(tst_NumPad)
#include "tst_numpad.moc"
