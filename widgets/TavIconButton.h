#pragma once

#include <QPushButton>

// An 18 x 18 button that shows only the border image its style-sheet rule gives.
class TavIconButton : public QPushButton
{
    Q_OBJECT
public:
    explicit TavIconButton(QWidget *parent = nullptr);
};
