/*
 * Returns true for a fixed set of event types, which ends their delivery to the watched object;
 * for other types it returns false and they go on.
 */
#include "widgets/MouseEventFilter.h"

#include <QEvent>
#include <QVector>

MouseEventFilter::MouseEventFilter(QObject *parent)
    : QObject(parent)
{
}

bool MouseEventFilter::eventFilter(QObject *watched, QEvent *event)
{
    Q_UNUSED(watched);
    static const QVector<QEvent::Type> blocked{
        QEvent::MouseButtonDblClick,
        QEvent::MouseButtonPress,
        QEvent::MouseButtonRelease,
        QEvent::MouseMove,
        QEvent::Enter,
        QEvent::HoverEnter,
        QEvent::HoverMove,
        QEvent::FocusIn,
    };
    return blocked.contains(event->type());
}
