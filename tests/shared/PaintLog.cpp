/*
 * Filters a button's events and logs its paints before the button handles them; as the parent, the
 * button deletes the filter.
 */
#include "tests/shared/PaintLog.h"

#include <QAbstractButton>
#include <QEvent>

PaintLog::PaintLog(QAbstractButton &button, QStringList &log)
    : QObject(&button)
    , button(button)
    , log(log)
{
    button.installEventFilter(this);
}

bool PaintLog::eventFilter(QObject *, QEvent *event)
{
    if (event->type() == QEvent::Paint)
        log << (button.isDown() ? QStringLiteral("paint down") : QStringLiteral("paint up"));
    // False passes the event on, so the button still paints.
    return false;
}
