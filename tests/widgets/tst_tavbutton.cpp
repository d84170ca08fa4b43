// The till's button under the till's style sheets: a mouse click reaches its
// receivers before the button is drawn up again, with the same signals, the
// same looks and the same moments of looking pressed as a plain QPushButton.

#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <QtTest>

#include <functional>
#include <memory>

#include "resources/Appearance.h"
#include "tests/shared/PaintLog.h"
#include "widgets/TavButton.h"

namespace {

// Writes, in order, the signals of a button and the paints that reach it.
class Timeline
{
public:
    explicit Timeline(QAbstractButton &button)
        : paints(new PaintLog(button, log))
    {
        QObject::connect(&button, &QAbstractButton::pressed, paints, [this] { log << QStringLiteral("pressed"); });
        QObject::connect(&button, &QAbstractButton::released, paints, [this] { log << QStringLiteral("released"); });
        QObject::connect(&button, &QAbstractButton::clicked, paints, [this, &button] {
            log << (button.isDown() ? QStringLiteral("clicked down") : QStringLiteral("clicked"));
        });
    }
    ~Timeline() { delete paints; }
    Timeline(const Timeline &) = delete;
    Timeline &operator=(const Timeline &) = delete;

    // The signals alone, without the paints.
    QStringList Signals() const
    {
        QStringList result = log;
        result.removeAll(QStringLiteral("paint down"));
        result.removeAll(QStringLiteral("paint up"));
        return result;
    }

    QStringList log;

private:
    // Owned by the button too: gone with it, if the button goes first.
    QPointer<PaintLog> paints;
};

using Input = std::function<void(QAbstractButton &)>;

// What the window shows where the button is: its backing store, as flushed.
QImage OnScreen(const QWidget &button)
{
    const QWidget *window = button.window();
    const QPoint at = button.mapTo(window, QPoint(0, 0));
    return window->windowHandle()
        ->screen()
        ->grabWindow(window->winId(), at.x(), at.y(), button.width(), button.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

// The button as the window draws it now, in its current state.
QImage Drawn(const QWidget &button)
{
    QWidget *window = button.window();
    return window->grab(QRect(button.mapTo(window, QPoint(0, 0)), button.size()))
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

} // namespace

Q_DECLARE_METATYPE(Input)

class tst_TavButton : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void signalsAsAPushButtonGivesThem_data();
    void signalsAsAPushButtonGivesThem();
    void clickBeforeRepaint();
    void receiverDeletesTheButton();

private:
    std::unique_ptr<QWidget> window;
    TavButton *till = nullptr;
    QPushButton *plain = nullptr;
};

void tst_TavButton::initTestCase()
{
    InstallAppearance(*qApp);
}

void tst_TavButton::init()
{
    window = std::make_unique<QWidget>();
    window->setFixedSize(280, 141);
    till = new TavButton(QStringLiteral("Sandwich"), window.get());
    plain = new QPushButton(QStringLiteral("Sandwich"), window.get());
    plain->setFocusPolicy(till->focusPolicy());
    for (QPushButton *button : {static_cast<QPushButton *>(till), plain})
        button->setFixedSize(125, 121);
    till->move(10, 10);
    plain->move(145, 10);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

void tst_TavButton::cleanup()
{
    window.reset();
}

void tst_TavButton::signalsAsAPushButtonGivesThem_data()
{
    QTest::addColumn<Input>("input");
    QTest::addColumn<QStringList>("expected");

    const QStringList click{"pressed", "released", "clicked"};
    QTest::newRow("mouse click") << Input([](QAbstractButton &b) { QTest::mouseClick(&b, Qt::LeftButton); })
                                 << click;
    QTest::newRow("click()") << Input([](QAbstractButton &b) { b.click(); }) << click;
    QTest::newRow("space key") << Input([](QAbstractButton &b) { QTest::keyClick(&b, Qt::Key_Space); }) << click;
    QTest::newRow("animateClick()") << Input([](QAbstractButton &b) {
        b.animateClick(0);
        QTRY_VERIFY(!b.isDown());
    }) << click;
    QTest::newRow("released off the button") << Input([](QAbstractButton &b) {
        QTest::mousePress(&b, Qt::LeftButton);
        QTest::mouseRelease(&b, Qt::LeftButton, Qt::NoModifier, QPoint(b.width() + 5, b.height() / 2));
    }) << QStringList{"pressed"};
    QTest::newRow("dragged off and back") << Input([](QAbstractButton &b) {
        QTest::mousePress(&b, Qt::LeftButton);
        // QTest moves the mouse with no button held; a drag holds the left one.
        for (const QPoint &to : {QPoint(b.width() + 5, b.height() / 2), QPoint(b.width() / 2, b.height() / 2)}) {
            QMouseEvent move(QEvent::MouseMove, to, b.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&b, &move);
        }
        QTest::mouseRelease(&b, Qt::LeftButton);
    }) << QStringList{"pressed", "released", "pressed", "released", "clicked"};
    QTest::newRow("right button") << Input([](QAbstractButton &b) { QTest::mouseClick(&b, Qt::RightButton); })
                                  << QStringList();
}

// Every way of pressing a button gives the till's button the signals, in the
// order and with the button's state, that a plain push button gets.
void tst_TavButton::signalsAsAPushButtonGivesThem()
{
    QFETCH(Input, input);
    QFETCH(QStringList, expected);

    for (QAbstractButton *button : {static_cast<QAbstractButton *>(plain), static_cast<QAbstractButton *>(till)}) {
        Timeline timeline(*button);
        input(*button);
        const QString who = QString::fromLatin1(button->metaObject()->className());
        QVERIFY2(!QTest::currentTestFailed(), qPrintable(who));
        QVERIFY2(timeline.Signals() == expected, qPrintable(who + ": " + timeline.Signals().join(", ")));
        QVERIFY2(!button->isDown(), qPrintable(who));
    }
}

// The click reaches its receivers while the window still shows the pressed
// look, and the window shows the up look, pixel for pixel, right after.
void tst_TavButton::clickBeforeRepaint()
{
    const QImage up = Drawn(*till);
    QTRY_COMPARE(OnScreen(*till), up);

    Timeline timeline(*till);
    QImage shownAtClick;
    connect(till, &QAbstractButton::clicked, this, [&] { shownAtClick = OnScreen(*till); });

    QTest::mousePress(till, Qt::LeftButton);
    // Pressed: drawn at once, as Qt draws every button it presses.
    const int pressed = timeline.log.indexOf(QStringLiteral("pressed"));
    QVERIFY2(pressed > 0 && timeline.log[pressed - 1] == QLatin1String("paint down"), qPrintable(timeline.log.join(", ")));
    const QImage down = Drawn(*till);
    QVERIFY2(down != up, "the pressed look must differ from the up look for this test to tell them apart");
    QCOMPARE(OnScreen(*till), down);

    QTest::mouseRelease(till, Qt::LeftButton);
    const int clicked = timeline.log.indexOf(QStringLiteral("clicked"));
    QVERIFY2(clicked > 0, qPrintable(timeline.log.join(", ")));
    QVERIFY2(clicked > pressed && !timeline.log.mid(pressed, clicked - pressed).contains(QStringLiteral("paint up")),
             qPrintable(timeline.log.join(", ")));
    QCOMPARE(shownAtClick, down);
    // Drawn up at the next paint, and only then.
    QTRY_VERIFY2(timeline.log.mid(clicked).contains(QStringLiteral("paint up")), qPrintable(timeline.log.join(", ")));
    QCOMPARE(OnScreen(*till), up);
    QCOMPARE(Drawn(*till), up);
}

// A receiver may delete the button it was clicked on, as with any button.
void tst_TavButton::receiverDeletesTheButton()
{
    QPointer<TavButton> button(till);
    int clicks = 0;
    connect(till, &QAbstractButton::clicked, this, [&] {
        ++clicks;
        delete button;
    });
    QTest::mouseClick(till, Qt::LeftButton);
    QCOMPARE(clicks, 1);
    QVERIFY(button.isNull());
}

QTEST_MAIN(tst_TavButton)
#include "tst_tavbutton.moc"
