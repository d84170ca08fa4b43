/*
 * Makes a push button without text that layouts cannot stretch or shrink.
 */
#include "widgets/TavIconButton.h"

TavIconButton::TavIconButton(QWidget *parent)
    : QPushButton(parent)
{
    setFixedSize(18, 18);
}
