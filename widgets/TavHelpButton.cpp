/*
 * Passes the parent on; the fixed size comes from TavIconButton.
 */
#include "widgets/TavHelpButton.h"

TavHelpButton::TavHelpButton(QWidget *parent)
    : TavIconButton(parent)
{
}
