#pragma once

#include <QApplication>
#include <QPalette>

// While it lives, the application's window and base colours are those that a
// desktop theme sets; by default those of a dark theme.
class DesktopBackground
{
public:
    explicit DesktopBackground(const QColor &background = QColor(0x20, 0x20, 0x20))
        : before(QApplication::palette())
    {
        QPalette themed = before;
        for (QPalette::ColorRole role : {QPalette::Window, QPalette::Base})
            themed.setColor(role, background);
        QApplication::setPalette(themed);
    }
    ~DesktopBackground() { QApplication::setPalette(before); }
    DesktopBackground(const DesktopBackground &) = delete;
    DesktopBackground &operator=(const DesktopBackground &) = delete;

private:
    const QPalette before;
};
