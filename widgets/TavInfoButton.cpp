/*
 * Hands the parent to TavIconButton, which also sets the size.
 */
#include "widgets/TavInfoButton.h"

TavInfoButton::TavInfoButton(QWidget *parent)
    : TavIconButton(parent)
{
}
