#pragma once

#include <QPushButton>

// The text button of every key and command; its look comes from the
// application style sheet, which selects it by class name.
class TavButton : public QPushButton
{
    Q_OBJECT
public:
    explicit TavButton(const QString &text, QWidget *parent = nullptr);
};
