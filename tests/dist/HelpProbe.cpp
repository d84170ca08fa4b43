// A test probe that tst_install puts into an installed, unmodified till with
// LD_PRELOAD: the till itself has no test hooks. Once the event loop runs,
// the probe clicks the help button as an operator would, waits for the help
// page to load, prints what the till shows and ends the till:
//
//   window: <help window title>
//   page: <title of the loaded page, empty if none loaded>
//   view: web (the web view module) or text (the rich-text browser without it)
//   font: <family the buttons really use>|<1 if smoothly scalable, else 0>
//
// It exits with 0 when it got that far, 1 (with "probe: <reason>") otherwise.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextStream>
#include <QTimer>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>
#include <QWidget>

#include <cstdio>

namespace {

QWidget *VisibleTopLevel(const char *className)
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && qstrcmp(widget->metaObject()->className(), className) == 0)
            return widget;
    }
    return nullptr;
}

QAbstractButton *Button(QWidget *window, const char *className, const QString &strText = QString())
{
    for (QAbstractButton *button : window->findChildren<QAbstractButton *>()) {
        if (qstrcmp(button->metaObject()->className(), className) == 0
            && (strText.isNull() || button->text() == strText))
            return button;
    }
    return nullptr;
}

void Finish(int code, const QString &strOutput)
{
    QTextStream out(stdout);
    out.setCodec("UTF-8");
    out << strOutput << Qt::flush;
    QCoreApplication::exit(code);
}

// One step every 50 ms, so that the probe never blocks the till's own events.
void Step(QElapsedTimer *clock)
{
    if (clock->elapsed() > 20000) {
        Finish(1, QStringLiteral("probe: timed out\n"));
        return;
    }
    QWidget *mainWindow = VisibleTopLevel("MainWindow");
    QWidget *helpWindow = VisibleTopLevel("HelpWindow");
    if (mainWindow && !helpWindow) {
        QAbstractButton *help = Button(mainWindow, "TavHelpButton");
        if (!help) {
            Finish(1, QStringLiteral("probe: the main window has no help button\n"));
            return;
        }
        help->click();
    } else if (mainWindow && helpWindow) {
        const auto views = helpWindow->findChildren<QWebView *>();
        const auto browsers = helpWindow->findChildren<QTextBrowser *>();
        QString pageTitle;
        QString view;
        if (views.size() == 1 && browsers.isEmpty()) {
            pageTitle = views.first()->page()->mainFrame()->title();
            view = QStringLiteral("web");
        } else if (browsers.size() == 1 && views.isEmpty()) {
            pageTitle = browsers.first()->document()->metaInformation(QTextDocument::DocumentTitle);
            view = QStringLiteral("text");
        }
        // A missing page loads as an empty one, without a title: give a real
        // one a few seconds to load, then report what there is.
        static QElapsedTimer helpShown;
        if (!helpShown.isValid())
            helpShown.start();
        if (!pageTitle.isEmpty() || helpShown.elapsed() > 5000) {
            QAbstractButton *button = Button(mainWindow, "TavButton", QStringLiteral("Cash"));
            if (!button) {
                Finish(1, QStringLiteral("probe: the main window has no Cash button\n"));
                return;
            }
            const QFontInfo font(button->font());
            const bool scalable = QFontDatabase().isSmoothlyScalable(font.family(), font.styleName());
            Finish(0, QStringLiteral("window: %1\npage: %2\nview: %3\nfont: %4|%5\n")
                          .arg(helpWindow->windowTitle(), pageTitle, view, font.family(), QString::number(scalable)));
            return;
        }
    }
    QTimer::singleShot(50, qApp, [clock] { Step(clock); });
}

void StartProbe()
{
    static QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(0, qApp, [] { Step(&clock); });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(StartProbe)
