/*
 * Runs a drop-down box whose text and indicator are painted over QComboBox's own drawing. The
 * constructor fetches the popup's view once, and both painting and popup placement rely on that
 * pointer. Mouse and key handlers pass to QComboBox with the popup animation off for the length of
 * the call. Closing the popup clears the hover attribute, which the next paint reads to choose the
 * indicator image.
 */
#include "widgets/TavComboBox.h"

#include "widgets/TavComboBoxDelegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QIcon>
#include <QMap>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QWheelEvent>

namespace {

enum IndicatorState { IndicatorNormal = 0, IndicatorHover = 1, IndicatorPressed = 2, IndicatorDisabled = 3 };

const QMap<int, QString> &IndicatorNames()
{
    static const QMap<int, QString> names {
        { IndicatorNormal, QStringLiteral("normal") },
        { IndicatorHover, QStringLiteral("hover") },
        { IndicatorPressed, QStringLiteral("pressed") },
        { IndicatorDisabled, QStringLiteral("disabled") },
    };
    return names;
}

// Opening the popup from a handler of QComboBox must not roll it out; the
// application's own setting is put back whatever the handler does.
class ComboAnimationOff
{
public:
    ComboAnimationOff()
        : m_blWasEnabled(QApplication::isEffectEnabled(Qt::UI_AnimateCombo))
    {
        // The setting is application-wide, and the old value is already saved by the initializer.
        // Guards may nest: an inner one saves false and puts false back, then the outer one
        // restores the original.
        QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false);
    }
    ~ComboAnimationOff() { QApplication::setEffectEnabled(Qt::UI_AnimateCombo, m_blWasEnabled); }
    ComboAnimationOff(const ComboAnimationOff &) = delete;
    ComboAnimationOff &operator=(const ComboAnimationOff &) = delete;

private:
    const bool m_blWasEnabled;
};

} // namespace

TavComboBox::TavComboBox(QWidget *parent)
    : QComboBox(parent)
{
    // view() also creates the popup's container, so parentWidget() has something to return below.
    // The pointer is fetched only here, so setView() must not replace the view later.
    m_pView = view();
    m_pView->setTextElideMode(Qt::ElideRight);
    m_pView->parentWidget()->setWindowFlags(Qt::Popup | Qt::WindowStaysOnTopHint);

    m_pPopupBottomLine = new QWidget(m_pView);
    m_pPopupBottomLine->setStyleSheet(QStringLiteral("QWidget{background-color: #46484C;}"));
    m_pPopupBottomLine->setFixedHeight(1);
    m_pPopupBottomLine->setEnabled(false);

    // The overlay spans the whole box so that its tool tip shows anywhere on
    // it; it does not take mouse input, so clicks still reach the box.
    m_pTipOverlay = new QWidget(this);
    m_pTipOverlay->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_pTipOverlay->setStyleSheet(QStringLiteral("QWidget{background: transparent; border: none;}"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_pTipOverlay);

    // QComboBox replaces a delegate but never deletes the last one, so the box
    // owns it as a child.
    setItemDelegate(new TavComboBoxDelegate(this));

    // repaint() paints a visible box at once, so the new text shows before slots connected later
    // run.
    connect(this, SIGNAL(currentIndexChanged(int)), this, SLOT(repaint()));
    connect(this, SIGNAL(currentIndexChanged(int)), this, SLOT(SlotCurrentIndexChanged()));
    connect(model(), SIGNAL(rowsInserted(const QModelIndex&, int, int)),
            this, SLOT(SlotRowsInserted(const QModelIndex&, int, int)));

    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    setMinimumSize(75, 28);
    setContextMenuPolicy(Qt::NoContextMenu);
    setInsertPolicy(QComboBox::NoInsert);
    setCurrentIndex(-1);
}

bool TavComboBox::IsLegal() const
{
    return m_blLegal;
}

void TavComboBox::SetLegal(bool blLegal)
{
    m_blLegal = blLegal;
    Repolish();
}

bool TavComboBox::IsHighlight() const
{
    return m_blHighlight;
}

void TavComboBox::SetHighlight(bool blHighlight)
{
    if (m_blHighlight == blHighlight)
        return;
    m_blHighlight = blHighlight;
    Repolish();
}

void TavComboBox::AddItem(const QString &strText, const QVariant &UserData)
{
    // An item without text is dropped silently. Qt makes the first item added to an empty box
    // current, so the placeholder then needs index -1 set again.
    if (strText.isEmpty())
        return;
    insertItem(count(), QIcon(), strText, UserData);
}

void TavComboBox::SetToolTipText(const QString &strText)
{
    m_pTipOverlay->setToolTip(strText);
}

void TavComboBox::SetTextAlignment(Qt::Alignment Alignment)
{
    m_TextAlignment = Alignment;
}

void TavComboBox::mousePressEvent(QMouseEvent *event)
{
    ComboAnimationOff noAnimation;
    QComboBox::mousePressEvent(event);
}

void TavComboBox::mouseReleaseEvent(QMouseEvent *event)
{
    ComboAnimationOff noAnimation;
    QComboBox::mouseReleaseEvent(event);
}

void TavComboBox::wheelEvent(QWheelEvent *event)
{
    // The wheel scrolls whatever holds the box, never its choice.
    event->ignore();
}

void TavComboBox::keyPressEvent(QKeyEvent *event)
{
    ComboAnimationOff noAnimation;
    QComboBox::keyPressEvent(event);
}

void TavComboBox::paintEvent(QPaintEvent *event)
{
    QComboBox::paintEvent(event);

    // The fill below covers the label that QComboBox has just drawn, so the base call must come
    // first. A 75 x 28 box gets a 42 x 24 text area at (9, 2), leaving 24 pixels on the right for
    // the indicator.
    const QRect textRect(9, 2, width() - 33, height() - 4);
    const QString text = currentIndex() == -1 ? m_strPlaceholder : currentText();
    const QString elided = QFontMetrics(font()).elidedText(text, Qt::ElideRight, textRect.width());

    QColor fill(QStringLiteral("#E9EEF2"));
    QColor textColor(QStringLiteral("#36434D"));
    if (!isEnabled()) {
        fill = QColor(QStringLiteral("#EBEEF0"));
        textColor = QColor(QStringLiteral("#A8ABAD"));
    } else if (currentIndex() == -1) {
        textColor = QColor(QStringLiteral("#A8ABAD"));
    }

    QPainter painter(this);
    painter.fillRect(textRect, fill);
    painter.setPen(textColor);
    painter.drawText(textRect, int(m_TextAlignment | Qt::AlignVCenter), elided);

    // The first match wins: a disabled box ignores popup and pointer, and an open popup shows as
    // pressed even while the pointer is over the box.
    int state = IndicatorNormal;
    if (!isEnabled())
        state = IndicatorDisabled;
    else if (m_pView->isVisible())
        state = IndicatorPressed;
    else if (testAttribute(Qt::WA_UnderMouse))
        state = IndicatorHover;
    DrawIndicator(painter, state);
}

void TavComboBox::DrawIndicator(QPainter &painter, int State)
{
    const QPixmap pixmap(QStringLiteral(":gui/images/cmb_indicator_%1.png").arg(IndicatorNames().value(State)));
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(QRect(width() - pixmap.width(), 0, pixmap.width(), pixmap.height()), pixmap);
}

void TavComboBox::showPopup()
{
    // The base call places and shows the list, so the shift below must follow it. With the box at
    // y 100, a list opened at 128 moves to 131, and one opened upward at 20 moves to 17.
    QComboBox::showPopup();
    setFocus(Qt::MouseFocusReason);

    QWidget *container = m_pView->parentWidget();
    const int containerY = container->mapToGlobal(QPoint(0, 0)).y();
    const int boxY = mapToGlobal(QPoint(0, 0)).y();
    // Keep a small gap between the box and its list, on whichever side it opened.
    container->move(container->x(), container->y() + (containerY >= boxY ? 3 : -3));

    // No layout holds the line, so each opening fits it to the view's current size: at height 120
    // it sits at y 119.
    m_pPopupBottomLine->move(0, m_pView->height() - 1);
    m_pPopupBottomLine->setFixedWidth(m_pView->width());
}

void TavComboBox::hidePopup()
{
    QComboBox::hidePopup();
    // The pointer may still rest on the box, but after a choice it should look
    // at rest: no hover indicator, no focus border.
    setAttribute(Qt::WA_UnderMouse, false);
    clearFocus();
}

void TavComboBox::SlotCurrentIndexChanged()
{
}

void TavComboBox::SlotRowsInserted(const QModelIndex &Index, int Start, int End)
{
    // Start and End are both inclusive: one item added at row 4 arrives as 4, 4. Setting item data
    // inserts no rows, so the slot does not trigger itself.
    Q_UNUSED(Index)
    for (int row = Start; row <= End; ++row)
        setItemData(row, itemText(row), Qt::ToolTipRole);
}

// A style sheet does not look at its property selectors again when a property changes. Unpolishing
// and polishing makes it match Legal and Highlight anew; without this the old border would stay.
void TavComboBox::Repolish()
{
    style()->unpolish(this);
    style()->polish(this);
}
