/*
 * Compares the label's width with its size hint to choose between plain QLabel behaviour and a cut
 * text; painting, the tool tip and ShownText all rely on that one test, IsElided.
 */
#include "widgets/ElidingLabel.h"

#include <QHelpEvent>
#include <QStylePainter>
#include <QToolTip>

ElidingLabel::ElidingLabel(QWidget *parent)
    : QLabel(parent)
{
}

bool ElidingLabel::IsElided() const
{
    // Until a layout has placed the label, its width means nothing.
    return testAttribute(Qt::WA_Resized) && width() < sizeHint().width();
}

QString ElidingLabel::ShownText() const
{
    if (!IsElided())
        return text();
    const int room = contentsRect().width() - 2 * margin();
    return fontMetrics().elidedText(text(), Qt::ElideRight, room);
}

QSize ElidingLabel::minimumSizeHint() const
{
    // A minimum width of 0 lets a layout squeeze the label below its text's width.
    return QSize(0, QLabel::minimumSizeHint().height());
}

bool ElidingLabel::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        if (!IsElided()) {
            // The text is already whole; once ignored, the event passes on to the parent widget.
            event->ignore();
            return true;
        }
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

void ElidingLabel::paintEvent(QPaintEvent *event)
{
    if (!IsElided()) {
        QLabel::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    painter.drawItemText(area, int(QStyle::visualAlignment(layoutDirection(), alignment())), palette(),
                         isEnabled(), ShownText(), foregroundRole());
}
