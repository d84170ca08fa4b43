/*
 * Passes text and parent on to TavButton and adds no behaviour.
 */
#include "widgets/TavBlueButton.h"

TavBlueButton::TavBlueButton(const QString &text, QWidget *parent)
    : TavButton(text, parent)
{
}
