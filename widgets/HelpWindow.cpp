#include "widgets/HelpWindow.h"

#include "widgets/HelpView.h"
#include "widgets/LightPalette.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QStyle>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace {

struct HelpViewModule
{
    HelpViewCreateFn create = nullptr;
    HelpViewSetHtmlFn setHtml = nullptr;
};

// Loaded with the first help window and kept until the program ends. Without
// the module (it comes in a package of its own) the help window shows the
// same page in a plain rich-text browser.
const HelpViewModule &Module()
{
    static const HelpViewModule module = [] {
        HelpViewModule m;
        QLibrary library(QCoreApplication::applicationDirPath() + QStringLiteral("/" TILVARA_HELP_VIEW_MODULE));
        if (!library.load())
            return m;
        m.create = reinterpret_cast<HelpViewCreateFn>(library.resolve(TILVARA_HELP_VIEW_CREATE));
        m.setHtml = reinterpret_cast<HelpViewSetHtmlFn>(library.resolve(TILVARA_HELP_VIEW_SET_HTML));
        if (!m.create || !m.setHtml)
            m = HelpViewModule();
        return m;
    }();
    return module;
}

} // namespace

HelpWindow::HelpWindow(const QString &strTitle, const QString &strDirPath, const QString &strFileName)
    : QWidget(nullptr)
{
    const QString path = QDir(strDirPath).filePath(strFileName);

    const HelpViewModule &module = Module();
    auto *layout = new QVBoxLayout(this);
    QWidget *view = module.create ? module.create(this) : nullptr;
    QTextBrowser *browser = nullptr;
    if (!view) {
        browser = new QTextBrowser(this);
        browser->setPalette(LightPalette(browser->palette(), browser->style()));
        browser->setOpenLinks(false);
        view = browser;
    }
    layout->addWidget(view);

    setWindowTitle(strTitle);

    // A missing or unreadable page is not an error worth a word: the window
    // then simply shows an empty page.
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    const QString html = QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul));
    if (browser)
        browser->setHtml(html);
    else
        module.setHtml(view, html);

    resize(700, 500);
}
