#include "widgets/TavButton.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPointer>
#include <QStyleOptionButton>
#include <QStylePainter>

TavButton::TavButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    setFixedHeight(28);
    setMinimumWidth(28);
    // A click must not pull the focus away from where the operator left it.
    setFocusPolicy(Qt::NoFocus);
}

QStringList TavButton::LabelLines() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return LabelLines(option);
}

QRect TavButton::LabelRect() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return LabelRect(option);
}

QRect TavButton::LabelRect(const QStyleOptionButton &option) const
{
    return style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
}

QStringList TavButton::LabelLines(const QStyleOptionButton &option) const
{
    const int room = LabelRect(option).width();
    const QFontMetrics &metrics = option.fontMetrics;
    if (metrics.horizontalAdvance(option.text) <= room)
        return {option.text};
    // Greedy, word by word: a word too long for any line keeps a line of its own.
    QStringList lines;
    const QStringList words = option.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &word : words) {
        if (!lines.isEmpty() && metrics.horizontalAdvance(lines.last() + QLatin1Char(' ') + word) <= room)
            lines.last() += QLatin1Char(' ') + word;
        else
            lines << word;
    }
    return lines.isEmpty() ? QStringList{option.text} : lines;
}

// QPushButton's own painting, with the label broken into lines where it does
// not fit; a label that fits is drawn exactly as QPushButton draws it.
void TavButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = LabelLines(option).join(QLatin1Char('\n'));
    painter.drawControl(QStyle::CE_PushButton, option);
}

void TavButton::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the plain click: a checkable, grouped or repeating button keeps
    // QAbstractButton's own handling, which has more to do than this.
    const bool clicks = event->button() == Qt::LeftButton && isDown() && hitButton(event->pos())
        && !isCheckable() && !autoRepeat() && !group();
    if (!clicks) {
        QPushButton::mouseReleaseEvent(event);
        return;
    }
    const QPointer<TavButton> guard(this);
    // Up first, so that receivers see the button as QAbstractButton shows
    // it to them; setDown() only schedules the repaint.
    setDown(false);
    emit released();
    if (guard)
        emit clicked(isChecked());
    if (!guard)
        return;
    // The button is up, so this only ends the press; it clicks no second time.
    QPushButton::mouseReleaseEvent(event);
    event->accept();
}
