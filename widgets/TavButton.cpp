#include "widgets/TavButton.h"

TavButton::TavButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    setFixedHeight(28);
    setMinimumWidth(28);
    // A click must not pull the focus away from where the operator left it.
    setFocusPolicy(Qt::NoFocus);
}
