/*
 * Tests TavComboBox largely by its pixels: MakeBox shows a box in a small window under the
 * installed appearance, the box is grabbed as an image, and colours or whole areas are compared
 * with what is expected. The appearance must be installed first, which initTestCase does once;
 * m_window holds the current window until cleanup or the next MakeBox deletes it. Three helper
 * classes let a test see what pixels do not show: where Qt itself puts the popup, whether
 * animation was on as it opened, and how often the box was restyled.
 */
#include "resources/Appearance.h"
#include "widgets/TavComboBox.h"
#include "widgets/TavComboBoxDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QWheelEvent>
#include <QtTest>

namespace {

// The height equals that of the 28-row indicator image, so a row of the image is the same row of
// the box. The pixel positions worked out below start from this size.
const QSize BoxSize(150, 28);

// The rectangle the box paints its text into.
QRect TextRect(const QWidget &box)
{
    // For a box of 150 x 28 this is 117 x 24 at (9, 2): columns 9 to 125 and rows 2 to 25.
    return QRect(9, 2, box.width() - 33, box.height() - 4);
}

QColor Pixel(const QImage &image, int x, int y)
{
    // A QColor made from a pixel value drops the alpha and counts as opaque, so comparisons are of
    // red, green and blue only.
    return QColor(image.pixel(x, y));
}

// The text area as the box should paint it: the fill over the whole text
// rectangle, then the text in the given colour and alignment.
QImage ExpectedTextArea(const QWidget &box, const QString &text, const QColor &fill,
                        const QColor &colour, Qt::Alignment alignment)
{
    // Images of different formats never compare equal, so this must be the format that grabbing
    // the box yields. Painting happens at the box's full size and is cut down at the end, which
    // keeps the text at the same coordinates as in the box.
    QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // A painter on an image does not know the widget's font; without this the glyphs would differ
    // from the box's.
    painter.setFont(box.font());
    const QRect rect = TextRect(box);
    painter.fillRect(rect, fill);
    painter.setPen(colour);
    painter.drawText(rect, int(alignment | Qt::AlignVCenter), text);
    painter.end();
    return image.copy(rect);
}

// The indicator's triangle has its widest row 12, columns 8 to 17 of the
// 26 x 28 image, which sits flush with the box's top-right corner.
QColor IndicatorColour(TavComboBox &box)
{
    // In a box 150 wide this reads column 136, inside the triangle's widest row, which covers
    // columns 132 to 141.
    return Pixel(box.grab().toImage(), box.width() - 26 + 12, 12);
}

// Rests the pointer on the box. It comes from elsewhere on the window each
// time, because a move to where the pointer already is reports nothing.
void Hover(QWidget *box, const QPoint &pos)
{
    // The point (5, 5) is clear of the box, which MakeBox places at (20, 20).
    QTest::mouseMove(box->window(), QPoint(5, 5));
    QTest::mouseMove(box, pos);
}

// Opens the popup exactly where QComboBox places it, without the box's nudge:
// the reference for the placement of the popup.
class UnnudgedBox : public TavComboBox
{
public:
    using TavComboBox::TavComboBox;
    // Names the base of the base class, so TavComboBox's own showPopup is skipped.
    void showPopup() override { QComboBox::showPopup(); }
};

// Records whether the roll-out animation was allowed when the popup opened.
class ProbeBox : public TavComboBox
{
public:
    using TavComboBox::TavComboBox;
    // The setting is read before the call goes on to TavComboBox, so it tells what was in force on
    // entry. Switching the animation off inside TavComboBox::showPopup would be too late to be
    // seen here.
    void showPopup() override
    {
        ++opened;
        animateAtOpen = QApplication::isEffectEnabled(Qt::UI_AnimateCombo);
        TavComboBox::showPopup();
    }
    int opened = 0;
    // Starts as true so that a popup that never opened cannot pass for one opened without
    // animation.
    bool animateAtOpen = true;
};

// Counts how often one widget is polished and unpolished.
class PolishCounter : public QProxyStyle
{
public:
    // The proxy takes ownership of the Fusion style it is given, so nothing here deletes it.
    explicit PolishCounter(QWidget *watched)
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
        , m_watched(watched)
    {
    }
    // Overriding this one overload hides the base class's others, for the application and the
    // palette; the using declarations below bring them back.
    void polish(QWidget *widget) override
    {
        // Other widgets using the style are polished through here too and must not count.
        if (widget == m_watched)
            ++polishes;
        QProxyStyle::polish(widget);
    }
    void unpolish(QWidget *widget) override
    {
        if (widget == m_watched)
            ++unpolishes;
        QProxyStyle::unpolish(widget);
    }
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
    int polishes = 0;
    int unpolishes = 0;

private:
    // Only compared with, never followed, and not owned.
    QWidget *m_watched;
};

} // namespace

class tst_TavComboBox : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();

    void paintsTextArea_data();
    void paintsTextArea();
    void elidesLongText();
    void indicatorFollowsState_data();
    void indicatorFollowsState();
    void bordersFollowProperties_data();
    void bordersFollowProperties();
    void repolishesOnPropertyChange();
    void wheelLeavesCurrentItem_data();
    void wheelLeavesCurrentItem();
    void popupKeepsGapFromBox_data();
    void popupKeepsGapFromBox();
    void closedPopupLeavesBoxAtRest_data();
    void closedPopupLeavesBoxAtRest();
    void userOpenedPopupDoesNotAnimate_data();
    void userOpenedPopupDoesNotAnimate();
    void insertedRowsGetToolTips();
    void toolTipCoversBox();
    void separatorRows();
    void delegateGoesWithBox();

private:
    // A shown, active top-level window holding one box at (20, 20).
    template <class Box = TavComboBox>
    Box *MakeBox(const QPoint &windowPos = QPoint(100, 100));

    // Turns null when the window is deleted, so deleting it again, as cleanup does after a test
    // that already did so, does nothing.
    QPointer<QWidget> m_window;
};

void tst_TavComboBox::initTestCase()
{
    InstallAppearance(*qApp);
    // The expected colours come from the appearance, so a missing style sheet or indicator image
    // stops the run here and not as a row of colour mismatches.
    QVERIFY(!qApp->styleSheet().isEmpty());
    QVERIFY(!QPixmap(QStringLiteral(":gui/images/cmb_indicator_normal.png")).isNull());
}

void tst_TavComboBox::cleanup()
{
    // Runs after each data row too, so no row inherits a window, focus or an open popup from the
    // one before. The box goes with its parent window.
    delete m_window;
}

// Deletes the previous window first, so a box from an earlier call is gone once this returns; copy
// what is needed from it beforehand. The new box is owned by its window.
template <class Box>
Box *tst_TavComboBox::MakeBox(const QPoint &windowPos)
{
    delete m_window;
    m_window = new QWidget;
    m_window->setGeometry(QRect(windowPos, QSize(200, 70)));
    auto *box = new Box(m_window);
    box->setGeometry(QRect(QPoint(20, 20), BoxSize));
    m_window->show();
    m_window->activateWindow();
    // Only a warning: the test goes on with the inactive window.
    if (!QTest::qWaitForWindowActive(m_window))
        qWarning("test window did not become active");
    return box;
}

void tst_TavComboBox::paintsTextArea_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("item");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QColor>("fill");
    QTest::addColumn<QColor>("text");

    const QColor enabledFill(QStringLiteral("#E9EEF2"));
    const QColor disabledFill(QStringLiteral("#EBEEF0"));
    const QColor grey(QStringLiteral("#A8ABAD"));
    const QColor dark(QStringLiteral("#36434D"));
    const int left = Qt::AlignLeft;
    // A box without a choice shows "--", and in grey even when enabled; the fill alone tells
    // enabled from disabled there.
    QTest::newRow("empty") << true << QString() << left << "--" << enabledFill << grey;
    QTest::newRow("item") << true << "Tea" << left << "Tea" << enabledFill << dark;
    QTest::newRow("disabled item") << false << "Tea" << left << "Tea" << disabledFill << grey;
    QTest::newRow("disabled empty") << false << QString() << left << "--" << disabledFill << grey;
    QTest::newRow("right-aligned") << true << "Tea" << int(Qt::AlignRight) << "Tea" << enabledFill << dark;
    QTest::newRow("centred") << true << "Tea" << int(Qt::AlignHCenter) << "Tea" << enabledFill << dark;
}

void tst_TavComboBox::paintsTextArea()
{
    QFETCH(bool, enabled);
    QFETCH(QString, item);
    QFETCH(int, alignment);
    QFETCH(QString, shown);
    QFETCH(QColor, fill);
    QFETCH(QColor, text);

    TavComboBox *box = MakeBox();
    // Without an item the current index stays -1, which is the empty case.
    if (!item.isEmpty()) {
        box->AddItem(item, QVariant());
        box->setCurrentIndex(0);
    }
    box->setEnabled(enabled);
    box->SetTextAlignment(Qt::Alignment(alignment));
    const QImage image = box->grab().toImage();
    const QRect rect = TextRect(*box);

    // The fill spans the text rectangle to its corners...
    QCOMPARE(Pixel(image, rect.left(), rect.top()), fill);
    QCOMPARE(Pixel(image, rect.right(), rect.bottom()), fill);
    QCOMPARE(Pixel(image, rect.right(), rect.top()), fill);
    // ...and the text sits in it, pixel for pixel, where and how it should.
    QCOMPARE(image.copy(rect), ExpectedTextArea(*box, shown, fill, text, Qt::Alignment(alignment)));
}

void tst_TavComboBox::elidesLongText()
{
    const QString longText = QStringLiteral("Espresso with steamed milk and a pinch of cinnamon");
    TavComboBox *box = MakeBox();
    box->AddItem(longText, QVariant());
    box->setCurrentIndex(0);
    const QRect rect = TextRect(*box);

    // Cut to the 117 pixels of the text rectangle with the box's own font, as the box has to do
    // it.
    const QString elided = QFontMetrics(box->font()).elidedText(longText, Qt::ElideRight, rect.width());
    // Guards the test itself: had the text fitted, nothing would have been cut and the comparison
    // below would say nothing about eliding.
    QVERIFY(elided != longText);
    QVERIFY(elided.endsWith(QChar(0x2026)));
    QCOMPARE(box->grab().toImage().copy(rect),
             ExpectedTextArea(*box, elided, QColor(QStringLiteral("#E9EEF2")),
                              QColor(QStringLiteral("#36434D")), Qt::AlignLeft));
    // Long items in the popup list end in an ellipsis as well.
    QCOMPARE(box->view()->textElideMode(), Qt::ElideRight);
}

void tst_TavComboBox::indicatorFollowsState_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hovered");
    QTest::addColumn<bool>("open");
    QTest::addColumn<QColor>("colour");

    const QColor normal(QStringLiteral("#6B7580"));
    const QColor hover(QStringLiteral("#2DA3FF"));
    const QColor pressed(QStringLiteral("#0079BC"));
    const QColor disabled(QStringLiteral("#A8ABAD"));
    // The combined rows fix the order of precedence: open beats hovered, and disabled beats
    // hovered.
    QTest::newRow("normal") << true << false << false << normal;
    QTest::newRow("hover") << true << true << false << hover;
    QTest::newRow("open") << true << false << true << pressed;
    QTest::newRow("open and hovered") << true << true << true << pressed;
    QTest::newRow("disabled") << false << false << false << disabled;
    QTest::newRow("disabled and hovered") << false << true << false << disabled;
}

void tst_TavComboBox::indicatorFollowsState()
{
    QFETCH(bool, enabled);
    QFETCH(bool, hovered);
    QFETCH(bool, open);
    QFETCH(QColor, colour);

    TavComboBox *box = MakeBox();
    box->addItems({ QStringLiteral("Tea"), QStringLiteral("Coffee") });
    box->setEnabled(enabled);
    if (hovered) {
        Hover(box, QPoint(40, 10));
        // A disabled box is not told about the pointer; hover it by hand, as
        // the pointer resting on it would.
        if (!enabled)
            box->setAttribute(Qt::WA_UnderMouse, true);
        // Polled, because the hover state follows only once the pointer's move has been delivered.
        QTRY_VERIFY(box->underMouse());
    }
    if (open) {
        box->showPopup();
        QVERIFY(box->view()->isVisible());
    }
    QCOMPARE(IndicatorColour(*box), colour);
    // The whole triangle row, and no more, is in place: the image is drawn
    // flush with the right edge at its own size.
    const QImage image = box->grab().toImage();
    // In a box 150 wide the triangle's row runs from column 132 to column 141, so 131 and 142 just
    // beside it must have another colour. An image that is scaled or shifted by a single pixel
    // fails one of the four.
    QVERIFY(Pixel(image, box->width() - 26 + 8, 12) == colour);
    QVERIFY(Pixel(image, box->width() - 26 + 17, 12) == colour);
    QVERIFY(Pixel(image, box->width() - 26 + 18, 12) != colour);
    QVERIFY(Pixel(image, box->width() - 26 + 7, 12) != colour);
    if (open)
        box->hidePopup();
}

void tst_TavComboBox::bordersFollowProperties_data()
{
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("legal");
    QTest::addColumn<bool>("highlight");
    QTest::addColumn<QColor>("border");

    // Together the rows give the order in which the states win: disabled before not legal, not
    // legal before highlight, highlight before plain.
    QTest::newRow("plain") << true << true << false << QColor(QStringLiteral("#BFBFBF"));
    QTest::newRow("not legal") << true << false << false << QColor(QStringLiteral("#FA4B4B"));
    QTest::newRow("highlight") << true << true << true << QColor(QStringLiteral("#0079BC"));
    QTest::newRow("not legal beats highlight") << true << false << true << QColor(QStringLiteral("#FA4B4B"));
    QTest::newRow("disabled, not legal") << false << false << false << QColor(QStringLiteral("#D2D2D2"));
}

void tst_TavComboBox::bordersFollowProperties()
{
    QFETCH(bool, enabled);
    QFETCH(bool, legal);
    QFETCH(bool, highlight);
    QFETCH(QColor, border);

    TavComboBox *box = MakeBox();
    box->setEnabled(enabled);
    // Focus would give the blue border of its own.
    box->clearFocus();
    QVERIFY(!box->hasFocus());
    // Column 0 at half the height, row 14, lies on the straight part of the border, away from the
    // corners.
    const QPoint leftBorder(0, box->height() / 2);
    // Painted once with the defaults, so the properties change a polished box.
    QCOMPARE(Pixel(box->grab().toImage(), leftBorder.x(), leftBorder.y()),
             QColor(enabled ? QStringLiteral("#BFBFBF") : QStringLiteral("#D2D2D2")));

    // setProperty returns true only for a property the class declares. For an unknown name it
    // would store a dynamic property and return false, so this also checks the spelling that style
    // sheets rely on.
    QVERIFY(box->setProperty("Legal", legal));
    QVERIFY(box->setProperty("Highlight", highlight));
    QCOMPARE(box->property("Legal").toBool(), legal);
    QCOMPARE(box->IsHighlight(), highlight);
    QCOMPARE(Pixel(box->grab().toImage(), leftBorder.x(), leftBorder.y()), border);
}

// Style sheet rules that depend on a property take effect only when the widget is polished again,
// hence the counting. The two setters differ: SetLegal polishes on every call, SetHighlight only
// when the value changes.
void tst_TavComboBox::repolishesOnPropertyChange()
{
    TavComboBox *box = MakeBox();
    PolishCounter counter(box);
    // A widget does not own a style set on it, so the counter, a local object, has to outlive the
    // box.
    box->setStyle(&counter);
    // Painting the box once gets its first polish over with before the counting starts.
    box->grab();
    const auto reset = [&] { counter.polishes = counter.unpolishes = 0; };

    reset();
    box->SetLegal(true); // unchanged, polished all the same
    QCOMPARE(counter.unpolishes, 1);
    QCOMPARE(counter.polishes, 1);
    box->SetLegal(false);
    box->SetLegal(false);
    // One from the call that changed nothing and two from the calls with false, the second of
    // which again changed nothing.
    QCOMPARE(counter.unpolishes, 3);
    QCOMPARE(counter.polishes, 3);

    reset();
    box->SetHighlight(false); // unchanged: left alone
    QCOMPARE(counter.polishes + counter.unpolishes, 0);
    box->SetHighlight(true);
    QCOMPARE(counter.unpolishes, 1);
    QCOMPARE(counter.polishes, 1);
    box->SetHighlight(true);
    // The repeated true adds nothing to the count of 1; going back to false then makes it 2.
    QCOMPARE(counter.polishes, 1);
    box->SetHighlight(false);
    QCOMPARE(counter.polishes, 2);

    delete m_window; // before the style it uses
}

void tst_TavComboBox::wheelLeavesCurrentItem_data()
{
    QTest::addColumn<int>("delta");
    QTest::newRow("up") << 120;
    QTest::newRow("down") << -120;
}

void tst_TavComboBox::wheelLeavesCurrentItem()
{
    QFETCH(int, delta);
    const QStringList items { QStringLiteral("Tea"), QStringLiteral("Coffee"), QStringLiteral("Juice") };

    TavComboBox *box = MakeBox();
    auto *plain = new QComboBox(m_window);
    plain->setGeometry(QRect(QPoint(20, 50), BoxSize));
    plain->show();
    box->addItems(items);
    plain->addItems(items);
    // The middle of three items, so that a turn in either direction has somewhere to go.
    box->setCurrentIndex(1);
    plain->setCurrentIndex(1);

    // Returns whether anyone took the event. An ignored wheel event travels on to the parent, so
    // false means that neither the target nor the window above it accepted it.
    const auto wheel = [delta](QWidget *target) {
        const QPointF pos(30, 10);
        QWheelEvent event(pos, target->mapToGlobal(pos.toPoint()), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    };

    // The same turn moves a plain combo box's choice...
    QVERIFY(wheel(plain));
    QVERIFY(plain->currentIndex() != 1);

    // ...but not the kit's box, which leaves the event to its parent.
    QSignalSpy changed(box, QOverload<int>::of(&QComboBox::currentIndexChanged));
    QVERIFY(!wheel(box));
    QCOMPARE(box->currentIndex(), 1);
    // The unchanged index alone would not show a choice that moved and came back; the signal count
    // does.
    QCOMPARE(changed.count(), 0);
}

void tst_TavComboBox::popupKeepsGapFromBox_data()
{
    QTest::addColumn<QPoint>("windowPos");
    QTest::addColumn<int>("current");
    QTest::addColumn<int>("shift");

    // The list opens over the box, its current item level with the box; with
    // no current item its top is level with the box's top, which counts as
    // opening below.
    QTest::newRow("level, no current item") << QPoint(100, 100) << -1 << 3;
    QTest::newRow("above, current item lined up") << QPoint(100, 200) << 2 << -3;
    // At the foot of the screen the list has to rise above the box.
    QTest::newRow("above, at the foot of the screen") << QPoint(100, 540) << -1 << -3;
}

// Opens the popup twice at the same place, first as Qt positions it and then with TavComboBox's
// own showPopup, and compares the two positions. Measuring the reference anew in each row keeps
// fonts and screen size out of the expected values.
void tst_TavComboBox::popupKeepsGapFromBox()
{
    QFETCH(QPoint, windowPos);
    QFETCH(int, current);
    QFETCH(int, shift);
    const QStringList items { QStringLiteral("Tea"), QStringLiteral("Coffee"), QStringLiteral("Juice") };

    // Where QComboBox itself puts the list for a box in this place.
    UnnudgedBox *reference = MakeBox<UnnudgedBox>(windowPos);
    reference->addItems(items);
    reference->setCurrentIndex(current);
    reference->showPopup();
    QCoreApplication::processEvents();
    // The view sits in a container that is the actual popup window, so position and size are taken
    // from the container.
    QWidget *referencePopup = reference->view()->parentWidget();
    QVERIFY(referencePopup->isVisible());
    // Position, size and box height are copied out now, because the next MakeBox deletes the
    // reference box and its popup.
    const QPoint referencePos = referencePopup->mapToGlobal(QPoint(0, 0));
    const QSize referenceSize = referencePopup->size();
    const int referenceBoxY = reference->mapToGlobal(QPoint(0, 0)).y();
    // The row describes the placement QComboBox really chose.
    QCOMPARE(referencePos.y() >= referenceBoxY, shift > 0);
    reference->hidePopup();

    TavComboBox *box = MakeBox(windowPos);
    box->addItems(items);
    box->setCurrentIndex(current);
    // The two popups can be compared only if both boxes stand at the same height on the screen.
    QCOMPARE(box->mapToGlobal(QPoint(0, 0)).y(), referenceBoxY);
    box->showPopup();
    QCoreApplication::processEvents();
    QWidget *popup = box->view()->parentWidget();
    QVERIFY(popup->isVisible());
    // The nudge moves the popup vertically by 3 pixels and leaves its column and, as checked next,
    // its size alone.
    QCOMPARE(popup->mapToGlobal(QPoint(0, 0)), referencePos + QPoint(0, shift));
    QCOMPARE(popup->size(), referenceSize);

    // The list's last pixel row is the dark bottom line, across its width.
    QAbstractItemView *view = box->view();
    const QImage image = view->grab().toImage();
    const QColor line(QStringLiteral("#46484C"));
    // Both edges and the middle are sampled, so a line that stops short of either side is noticed.
    for (int x : { 0, view->width() / 2, view->width() - 1 })
        QCOMPARE(Pixel(image, x, view->height() - 1), line);
    // The row above must already differ, which makes the line one pixel high.
    QVERIFY(Pixel(image, view->width() / 2, view->height() - 2) != line);
    box->hidePopup();
}

void tst_TavComboBox::closedPopupLeavesBoxAtRest_data()
{
    QTest::addColumn<QString>("closeBy");
    QTest::newRow("choice") << QStringLiteral("choice");
    QTest::newRow("click outside") << QStringLiteral("outside");
    QTest::newRow("escape") << QStringLiteral("escape");
    QTest::newRow("call") << QStringLiteral("call");
}

void tst_TavComboBox::closedPopupLeavesBoxAtRest()
{
    QFETCH(QString, closeBy);

    TavComboBox *box = MakeBox();
    box->addItems({ QStringLiteral("Tea"), QStringLiteral("Coffee"), QStringLiteral("Juice") });
    box->setCurrentIndex(0);
    const QPoint onBox(40, 10);
    // Hover, focus and an open popup are all established first; otherwise finding them gone at the
    // end would prove nothing.
    Hover(box, onBox);
    QTRY_VERIFY(box->underMouse());
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, onBox);
    QAbstractItemView *view = box->view();
    QVERIFY(view->isVisible());
    QVERIFY(box->hasFocus());

    if (closeBy == QLatin1String("choice")) {
        // Starting from row 0, one step down highlights row 1 and Return chooses it, so the index
        // becomes 1.
        QTest::keyClick(view, Qt::Key_Down);
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(box->currentIndex(), 1);
    } else if (closeBy == QLatin1String("outside")) {
        // While the popup is open it receives every press, also those beside it.
        QWidget *popup = view->parentWidget();
        // The point lies 20 pixels beyond the popup's bottom-right corner, in the popup's own
        // coordinates.
        QTest::mouseClick(popup, Qt::LeftButton, Qt::NoModifier, QPoint(popup->width() + 20, popup->height() + 20));
    } else if (closeBy == QLatin1String("escape")) {
        QTest::keyClick(view, Qt::Key_Escape);
    } else {
        box->hidePopup();
    }

    // Polled, since the popup may still be up when the key press or click returns.
    QTRY_VERIFY(!view->isVisible());
    // The pointer has not been moved away and nothing else was given the focus, so it is the
    // closing that must clear both states. The indicator then has its normal colour, neither the
    // hover nor the pressed one.
    QVERIFY(!box->hasFocus());
    QVERIFY(!box->underMouse());
    QCOMPARE(IndicatorColour(*box), QColor(QStringLiteral("#6B7580")));
    // No focus border either.
    QCOMPARE(Pixel(box->grab().toImage(), 0, box->height() / 2), QColor(QStringLiteral("#BFBFBF")));
}

void tst_TavComboBox::userOpenedPopupDoesNotAnimate_data()
{
    QTest::addColumn<bool>("byKey");
    QTest::addColumn<bool>("animate");

    QTest::newRow("mouse, animation on") << false << true;
    QTest::newRow("mouse, animation off") << false << false;
    QTest::newRow("key, animation on") << true << true;
    QTest::newRow("key, animation off") << true << false;
}

void tst_TavComboBox::userOpenedPopupDoesNotAnimate()
{
    QFETCH(bool, byKey);
    QFETCH(bool, animate);

    ProbeBox *box = MakeBox<ProbeBox>();
    box->addItems({ QStringLiteral("Tea"), QStringLiteral("Coffee") });
    // The general switch has to be on: while it is off, isEffectEnabled answers false for every
    // single effect, and the rows with animation on could not be set up.
    QApplication::setEffectEnabled(Qt::UI_General, true);
    QApplication::setEffectEnabled(Qt::UI_AnimateCombo, animate);
    QCOMPARE(QApplication::isEffectEnabled(Qt::UI_AnimateCombo), animate);

    if (byKey) {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_F4);
    } else {
        // Only a press, without the release: the popup has to open on the press, and the setting
        // is examined while the button is still down.
        QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, QPoint(40, 10));
    }
    QCOMPARE(box->opened, 1);
    QVERIFY(box->view()->isVisible());
    // Holds in all rows, so with animation on the box must have switched it off before showPopup
    // was entered.
    QCOMPARE(box->animateAtOpen, false);
    // The setting belongs to the whole application, so it has to be back as soon as the input has
    // been handled, with the popup still open.
    QCOMPARE(QApplication::isEffectEnabled(Qt::UI_AnimateCombo), animate);
    if (!byKey) {
        QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, QPoint(40, 10));
        QCOMPARE(QApplication::isEffectEnabled(Qt::UI_AnimateCombo), animate);
    }
    box->hidePopup();

    // A program's own call keeps the application's setting.
    box->showPopup();
    // Here the recorded value is the application's own, which shows that the suppression is tied
    // to mouse and key input and not to showPopup.
    QCOMPARE(box->animateAtOpen, animate);
    box->hidePopup();
}

void tst_TavComboBox::insertedRowsGetToolTips()
{
    TavComboBox box;
    // Collects the tool tips in row order, so that each check covers every row and not just the
    // new ones.
    const auto tips = [&box] {
        QStringList result;
        for (int row = 0; row < box.count(); ++row)
            result << box.itemData(row, Qt::ToolTipRole).toString();
        return result;
    };

    // Several rows arrive in one insertion, so the box has to fill in the whole range and not only
    // its first row.
    box.insertItems(0, { QStringLiteral("Tea"), QStringLiteral("Coffee"), QStringLiteral("Juice") });
    QCOMPARE(tips(), QStringList({ "Tea", "Coffee", "Juice" }));

    // Rows inserted in the middle get their own texts; the others keep
    // theirs, also one that was changed meanwhile.
    box.setItemData(0, QStringLiteral("Hot tea"), Qt::ToolTipRole);
    box.insertItems(1, { QStringLiteral("Latte"), QStringLiteral("Mocha") });
    // Inserting two rows at 1 moves Coffee from row 1 to 3 and Juice from 2 to 4, and their tips
    // move along. "Hot tea" survives because only the inserted rows, 1 and 2, are written.
    QCOMPARE(tips(), QStringList({ "Hot tea", "Latte", "Mocha", "Coffee", "Juice" }));

    // An item with empty text is not added, so the count stays at 5 and the value 7 is dropped
    // with it. The next call adds row 5.
    box.AddItem(QString(), 7);
    QCOMPARE(box.count(), 5);
    box.AddItem(QStringLiteral("Soda"), 7);
    QCOMPARE(box.count(), 6);
    QCOMPARE(box.itemText(5), QStringLiteral("Soda"));
    QCOMPARE(box.itemData(5), QVariant(7));
    QCOMPARE(box.itemData(5, Qt::ToolTipRole), QVariant(QStringLiteral("Soda")));
    QVERIFY(box.itemIcon(5).isNull());
}

void tst_TavComboBox::toolTipCoversBox()
{
    TavComboBox *box = MakeBox();
    box->addItems({ QStringLiteral("Tea"), QStringLiteral("Coffee") });
    box->SetToolTipText(QStringLiteral("Choose a drink"));

    const QPoint centre = box->rect().center();
    // Two opposite corners and the centre: the widget that carries the tip has to reach the edges
    // of the box.
    for (const QPoint &pos : { QPoint(0, 0), QPoint(box->width() - 1, box->height() - 1), centre }) {
        // childAt gives null where no child lies, so this tells a tip on a covering child from one
        // set on the box itself.
        QWidget *under = box->childAt(pos);
        QVERIFY(under);
        QCOMPARE(under->toolTip(), QStringLiteral("Choose a drink"));
    }
    // A click on the tip's widget still opens the box.
    QWidget *overlay = box->childAt(centre);
    // The click goes to the covering widget in that widget's own coordinates and has to find its
    // way to the box from there.
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, overlay->mapFrom(box, centre));
    QVERIFY(box->view()->isVisible());
    box->hidePopup();
}

void tst_TavComboBox::separatorRows()
{
    TavComboBox *box = MakeBox();
    box->addItems({ QStringLiteral("Tea"), QStringLiteral("Coffee"), QStringLiteral("Juice") });
    // The rows are now Tea, the separator, Coffee and Juice, so row 3 below is Juice. Qt marks the
    // separator's row with the accessible description "separator", in lower case.
    box->insertSeparator(1);
    // Only the exact word marks a separator.
    box->setItemData(3, QStringLiteral("Separator"), Qt::AccessibleDescriptionRole);
    box->setCurrentIndex(0);
    box->showPopup();
    QAbstractItemView *view = box->view();
    QVERIFY(view->isVisible());
    QCoreApplication::processEvents();

    const QRect normal = view->visualRect(box->model()->index(0, 0));
    const QRect separator = view->visualRect(box->model()->index(1, 0));
    const QRect lookalike = view->visualRect(box->model()->index(3, 0));
    QCOMPARE(separator.height(), 13);
    QVERIFY(normal.height() != 13);
    // The look-alike keeps the height of a normal item, so the capital letter was enough for it
    // not to be taken as a separator.
    QCOMPARE(lookalike.height(), normal.height());

    const QImage image = view->viewport()->grab().toImage();
    const QColor grey(QStringLiteral("#D4D4D4"));
    // Taken 2 columns in and 1 row down, clear of the line, which starts 9 columns in and lies on
    // the middle row.
    const QColor background = Pixel(image, separator.left() + 2, separator.top() + 1);
    QVERIFY(background != grey);
    // A row of 13 pixels spans top to top + 12, so the middle is top + 6, with 6 bare rows on
    // either side.
    const int yc = (separator.top() + separator.bottom()) / 2;
    for (int x = separator.left() + 9; x <= separator.right() - 9; ++x)
        QCOMPARE(Pixel(image, x, yc), grey);
    // The line begins 9 columns in from each side, so the column just outside each end must still
    // be background.
    QCOMPARE(Pixel(image, separator.left() + 8, yc), background);
    QCOMPARE(Pixel(image, separator.right() - 8, yc), background);
    // Nothing else: the other rows of the separator are bare background.
    for (int y = separator.top(); y <= separator.bottom(); ++y) {
        if (y == yc)
            continue;
        for (int x = separator.left(); x <= separator.right(); ++x)
            QCOMPARE(Pixel(image, x, y), background);
    }

    // The look-alike row shows its text like any item, and no line.
    const int lookalikeYc = (lookalike.top() + lookalike.bottom()) / 2;
    // Any pixel that is neither background nor the line's grey counts as text.
    bool hasText = false;
    for (int y = lookalike.top(); y <= lookalike.bottom(); ++y)
        for (int x = lookalike.left(); x <= lookalike.right(); ++x)
            hasText = hasText || (Pixel(image, x, y) != background && Pixel(image, x, y) != grey);
    QVERIFY(hasText);
    QVERIFY(Pixel(image, lookalike.right() - 9, lookalikeYc) != grey);
    box->hidePopup();

    // Even selected and hovered, a separator is its line and nothing else.
    QVERIFY(qobject_cast<TavComboBoxDelegate *>(box->itemDelegate()));
    // The delegate is called directly with a hand-made option, which allows all three states at
    // once without having to bring them about in the view.
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.widget = view;
    // The expected line follows from this size: the middle of rows 0 to 12 is row 6, and 9 columns
    // in from columns 0 and 99 gives 9 to 90.
    option.rect = QRect(0, 0, 100, 13);
    option.state |= QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus;
    // A colour the delegate has no use for, so every pixel it paints stands out, including a
    // background or a selection in the usual colours.
    const QColor untouched(QStringLiteral("#123456"));
    QImage canvas(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.fill(untouched);
    QPainter painter(&canvas);
    box->itemDelegate()->paint(&painter, option, box->model()->index(1, 0));
    painter.end();
    for (int y = 0; y < canvas.height(); ++y)
        for (int x = 0; x < canvas.width(); ++x)
            QCOMPARE(Pixel(canvas, x, y), (y == 6 && x >= 9 && x <= 90) ? grey : untouched);
}

void tst_TavComboBox::delegateGoesWithBox()
{
    auto *box = new TavComboBox;
    // Becomes null when the delegate is destroyed, so it can be checked after the box is gone
    // without touching freed memory.
    QPointer<QAbstractItemDelegate> delegate = box->itemDelegate();
    QVERIFY(qobject_cast<TavComboBoxDelegate *>(delegate));
    delete box;
    QVERIFY(delegate.isNull());
}

QTEST_MAIN(tst_TavComboBox)
#include "tst_tavcombobox.moc"
