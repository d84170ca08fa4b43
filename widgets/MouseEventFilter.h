#pragma once

#include <QObject>

// Swallows mouse, hover, enter and focus-in events of the objects it is
// installed on, so a read-only display cannot be clicked, selected or focused.
// Leave, focus-out, wheel, key and paint events pass.
class MouseEventFilter : public QObject
{
    Q_OBJECT
public:
    explicit MouseEventFilter(QObject *parent);

    bool eventFilter(QObject *watched, QEvent *event) override;
};
