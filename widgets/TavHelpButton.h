/*
 * Gives a TavIconButton its own class name, which style-sheet rules can select.
 */
#pragma once

#include "widgets/TavIconButton.h"

class TavHelpButton : public TavIconButton
{
    Q_OBJECT
public:
    explicit TavHelpButton(QWidget *parent = nullptr);
};
