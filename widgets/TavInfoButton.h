/*
 * Declares a TavIconButton that differs only in the class name style sheets match.
 */
#pragma once

#include "widgets/TavIconButton.h"

class TavInfoButton : public TavIconButton
{
    Q_OBJECT
public:
    explicit TavInfoButton(QWidget *parent = nullptr);
};
