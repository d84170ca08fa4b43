/*
 * Clicks the buttons of a shown ControlPanel and checks that each of the four raises its own
 * signal and no other, then pins their order, geometry and focus policy. Qt Test calls init() and
 * cleanup() around every test function and data row, so signal counts start from a new panel each
 * time.
 */
#include "panels/ControlPanel.h"
#include "tests/shared/Clicks.h"
#include "widgets/TavButton.h"

#include <QAbstractButton>
#include <QSignalSpy>
#include <QtTest>

class tst_ControlPanel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void click_data();
    void click();
    void buttons();

private:
    ControlPanel *panel = nullptr;
};

void tst_ControlPanel::init()
{
    panel = new ControlPanel;
    panel->show();
    QVERIFY(QTest::qWaitForWindowExposed(panel));
}

void tst_ControlPanel::cleanup()
{
    delete panel;
    panel = nullptr;
}

void tst_ControlPanel::click_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("signal"); // index into the spies below
    QTest::newRow("Delete") << "Delete" << 0;
    QTest::newRow("Clear") << "Clear" << 1;
    QTest::newRow("Cancel") << "Cancel" << 2;
    QTest::newRow("Cash") << "Cash" << 3;
}

void tst_ControlPanel::click()
{
    QFETCH(QString, label);
    QFETCH(int, signal);

    QSignalSpy deleteSpy(panel, &ControlPanel::DeleteClicked);
    QSignalSpy clearSpy(panel, &ControlPanel::ClearClicked);
    QSignalSpy cancelSpy(panel, &ControlPanel::CancelClicked);
    QSignalSpy cashSpy(panel, &ControlPanel::CashClicked);
    // The order here gives the signal column its meaning: 2 in the "Cancel" row picks cancelSpy,
    // so reordering the spies means renumbering the rows.
    QSignalSpy *spies[] = {&deleteSpy, &clearSpy, &cancelSpy, &cashSpy};

    QAbstractButton *button = FindButton(*panel, label);
    QVERIFY(button);

    // Counts add up over both clicks: for "Clear" they are 0, 1, 0, 0 and then 0, 2, 0, 0.
    for (int clicks = 1; clicks <= 2; ++clicks) {
        QTest::mouseClick(button, Qt::LeftButton);
        for (int i = 0; i < 4; ++i)
            QCOMPARE(spies[i]->count(), i == signal ? clicks : 0);
    }
}

void tst_ControlPanel::buttons()
{
    QList<TavButton *> buttons = panel->findChildren<TavButton *>();
    QCOMPARE(buttons.size(), 4);
    // findChildren() does not order by position, so sort from left to right before comparing with
    // the labels.
    std::sort(buttons.begin(), buttons.end(),
              [](TavButton *a, TavButton *b) { return a->x() < b->x(); });

    const QStringList labels = {"Delete", "Clear", "Cancel", "Cash"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(buttons[i]->text(), labels[i]);
        // Left edges fall at 0, 78, 156 and 234; the last button ends at 234 + 74 = 308, the
        // hinted width.
        QCOMPARE(buttons[i]->geometry(), QRect(i * (74 + 4), 0, 74, 28));
        QCOMPARE(buttons[i]->focusPolicy(), Qt::NoFocus);
    }
    QCOMPARE(panel->sizeHint(), QSize(308, 28));
}

QTEST_MAIN(tst_ControlPanel)
#include "tst_controlpanel.moc"
