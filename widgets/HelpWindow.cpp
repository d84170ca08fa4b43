#include "widgets/HelpWindow.h"

#include <QDir>
#include <QFile>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebView>

HelpWindow::HelpWindow(const QString &strTitle, const QString &strDirPath, const QString &strFileName)
    : QWidget(nullptr)
{
    const QString path = QDir(strDirPath).filePath(strFileName);

    auto *layout = new QVBoxLayout(this);
    auto *view = new QWebView(this);
    layout->addWidget(view);

    setWindowTitle(strTitle);

    // A missing or unreadable page is not an error worth a word: the window
    // then simply shows an empty page.
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    const QByteArray bytes = file.readAll();
    const int nul = bytes.indexOf('\0');
    view->setHtml(QString::fromUtf8(nul < 0 ? bytes : bytes.left(nul)), QUrl());

    resize(700, 500);
}
