/*
 * Installs the appearance before building the main window, then runs the event loop.
 */
#include <QApplication>

#include "app/Appearance.h"
#include "app/MainWindow.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    InstallAppearance(app);
    MainWindow window;
    window.show();
    return app.exec();
}
