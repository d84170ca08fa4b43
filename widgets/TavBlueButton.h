#pragma once

#include "widgets/TavButton.h"

// A primary-action button: the style sheet gives it the blue look and none of
// the grey one.
class TavBlueButton : public TavButton
{
    Q_OBJECT
public:
    explicit TavBlueButton(const QString &text, QWidget *parent = nullptr);
};
