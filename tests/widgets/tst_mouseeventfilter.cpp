/*
 * Checks which event types MouseEventFilter keeps from a widget and which it lets through. Each
 * row of events_data names a type and whether it is blocked; events builds two equal events with
 * MakeEvent and sends one to a CountingWidget with the filter and one to a CountingWidget without.
 * Qt runs event filters before the widget's own event(), so a blocked event never raises the count
 * there. The unfiltered count must be 1, or a count of 0 on the other side would prove nothing.
 */
#include <QApplication>
#include <QFocusEvent>
#include <QHoverEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QWheelEvent>
#include <QWidget>
#include <QtTest>

#include <memory>

#include "widgets/MouseEventFilter.h"

namespace {

// Counts, per type, the events that reach the widget's own event handling.
class CountingWidget : public QWidget
{
public:
    QHash<int, int> received;

protected:
    bool event(QEvent *e) override
    {
        // Counted before the base class handles it, so the count does not depend on whether the
        // event is accepted.
        ++received[e->type()];
        return QWidget::event(e);
    }
};

// QWidget hands these events on to handlers that take the specific class, so a type listed here is
// built as that class and not as a bare QEvent. The caller owns the result.
std::unique_ptr<QEvent> MakeEvent(QEvent::Type type)
{
    const QPointF pos(5, 5);
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
        // The buttons argument is the state after the event: a release no longer holds the left
        // button, while a press or double click does.
        return std::make_unique<QMouseEvent>(type, pos, pos, pos, Qt::LeftButton,
                                             type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                                             Qt::NoModifier);
    case QEvent::MouseMove:
        // A drag: without a button held, a widget without mouse tracking
        // would not be sent the move at all.
        return std::make_unique<QMouseEvent>(type, pos, pos, pos, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    case QEvent::Enter:
        return std::make_unique<QEnterEvent>(pos, pos, pos);
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
        return std::make_unique<QHoverEvent>(type, pos, QPointF(4, 4));
    case QEvent::FocusIn:
    case QEvent::FocusOut:
        return std::make_unique<QFocusEvent>(type, Qt::MouseFocusReason);
    case QEvent::Wheel:
        // An angle of 120 is in eighths of a degree: 15 degrees, one notch of a common wheel.
        return std::make_unique<QWheelEvent>(pos, pos, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                                             Qt::NoScrollPhase, false);
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return std::make_unique<QKeyEvent>(type, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    case QEvent::Paint:
        return std::make_unique<QPaintEvent>(QRect(0, 0, 10, 10));
    default:
        return std::make_unique<QEvent>(type);
    }
}

} // namespace

class tst_MouseEventFilter : public QObject
{
    Q_OBJECT
private slots:
    void events_data();
    void events();
};

void tst_MouseEventFilter::events_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("blocked");

    QTest::newRow("MouseButtonDblClick") << int(QEvent::MouseButtonDblClick) << true;
    QTest::newRow("MouseButtonPress") << int(QEvent::MouseButtonPress) << true;
    QTest::newRow("MouseButtonRelease") << int(QEvent::MouseButtonRelease) << true;
    QTest::newRow("MouseMove") << int(QEvent::MouseMove) << true;
    QTest::newRow("Enter") << int(QEvent::Enter) << true;
    QTest::newRow("HoverEnter") << int(QEvent::HoverEnter) << true;
    QTest::newRow("HoverMove") << int(QEvent::HoverMove) << true;
    QTest::newRow("FocusIn") << int(QEvent::FocusIn) << true;

    QTest::newRow("Leave") << int(QEvent::Leave) << false;
    QTest::newRow("HoverLeave") << int(QEvent::HoverLeave) << false;
    QTest::newRow("FocusOut") << int(QEvent::FocusOut) << false;
    QTest::newRow("Wheel") << int(QEvent::Wheel) << false;
    QTest::newRow("KeyPress") << int(QEvent::KeyPress) << false;
    QTest::newRow("KeyRelease") << int(QEvent::KeyRelease) << false;
    QTest::newRow("Paint") << int(QEvent::Paint) << false;
    QTest::newRow("Resize") << int(QEvent::Resize) << false;
    QTest::newRow("ToolTip") << int(QEvent::ToolTip) << false;
}

// Each event is sent through the event system to a widget with the filter
// installed; the same event sent to an unfiltered twin shows that it would
// have arrived otherwise.
void tst_MouseEventFilter::events()
{
    QFETCH(int, type);
    QFETCH(bool, blocked);
    const auto eventType = QEvent::Type(type);

    CountingWidget filtered;
    CountingWidget plain;
    MouseEventFilter filter(&filtered);
    filtered.installEventFilter(&filter);
    // Drops whatever arrived while the widgets were set up, so that the counts below belong to the
    // events sent here.
    filtered.received.clear();
    plain.received.clear();

    // Each widget gets an event of its own, since delivery can change an event, such as its
    // accepted flag.
    auto toFiltered = MakeEvent(eventType);
    auto toPlain = MakeEvent(eventType);
    // QEnterEvent and QPaintEvent set their type themselves, so this confirms that MakeEvent chose
    // the right class for the row.
    QCOMPARE(toFiltered->type(), eventType);
    QApplication::sendEvent(&filtered, toFiltered.get());
    QApplication::sendEvent(&plain, toPlain.get());

    QCOMPARE(plain.received.value(type), 1);
    // A type that never arrived has no entry in the hash and reads as 0. MouseMove thus gives 1
    // for the plain widget and 0 here, Wheel gives 1 for both.
    QCOMPARE(filtered.received.value(type), blocked ? 0 : 1);
}

QTEST_MAIN(tst_MouseEventFilter)
#include "tst_mouseeventfilter.moc"
