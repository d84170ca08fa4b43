// Photographs the real till for the README. tools/screenshot.sh starts the
// built executable on a virtual display with this module in LD_PRELOAD, so the
// picture is of the unmodified program. Once the window is on screen the
// driver rings up part of the worked example of the README (2 x Coffee,
// Sandwich, Apple Pie, then 1000 typed for the cash), grabs the window from
// the display, saves it as PNG to the path in TILVARA_SCREENSHOT and ends the
// till. The exit code is 0 on success and 1 otherwise.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>

namespace {

QWidget *MainWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qstrcmp(widget->metaObject()->className(), "MainWindow") == 0)
            return widget;
    }
    return nullptr;
}

void Fail(const char *reason)
{
    std::fprintf(stderr, "screenshot: %s\n", reason);
    QCoreApplication::exit(1);
}

bool Click(QWidget *window, const QString &strText)
{
    QAbstractButton *found = nullptr;
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (button->text() == strText) {
            if (found)
                return false;
            found = button;
        }
    }
    if (!found)
        return false;
    found->click();
    return true;
}

void Photograph(QWidget *window)
{
    // What the display shows, as a person sees it; the widget's own rendering
    // only where the platform cannot read the screen back.
    QPixmap picture = window->screen()->grabWindow(window->winId());
    if (picture.isNull() || picture.size() != window->size())
        picture = window->grab();
    const QString path = qEnvironmentVariable("TILVARA_SCREENSHOT");
    if (path.isEmpty() || !picture.save(path, "PNG")) {
        Fail("cannot write the picture (is TILVARA_SCREENSHOT set?)");
        return;
    }
    std::fprintf(stderr, "screenshot: wrote %s (%dx%d)\n", qPrintable(path), picture.width(), picture.height());
    QCoreApplication::exit(0);
}

void Drive(QElapsedTimer *clock)
{
    QWidget *window = MainWindow();
    if (!window || !window->windowHandle() || !window->windowHandle()->isExposed()) {
        if (clock->elapsed() > 20000)
            Fail("the main window never appeared");
        else
            QTimer::singleShot(50, qApp, [clock] { Drive(clock); });
        return;
    }
    const char *clicks[] = {"2", "Drinks", "Coffee", "Lunch", "Sandwich", "Others", "Apple Pie", "1", "0", "0", "0"};
    for (const char *text : clicks) {
        if (!Click(window, QString::fromUtf8(text))) {
            std::fprintf(stderr, "screenshot: no single button \"%s\"\n", text);
            QCoreApplication::exit(1);
            return;
        }
    }
    // Let the till repaint and the display catch up before the grab.
    QTimer::singleShot(500, window, [window] { Photograph(window); });
}

void StartDriver()
{
    static QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(0, qApp, [] { Drive(&clock); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartDriver)
