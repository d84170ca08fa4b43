// The module libtilvara_helpview: the only code of the till that links the web engine.

#include "widgets/HelpView.h"

#include <QUrl>
#include <QWebView>

extern "C" Q_DECL_EXPORT QWidget *TilvaraHelpViewCreate(QWidget *parent)
{
    return new QWebView(parent);
}

extern "C" Q_DECL_EXPORT void TilvaraHelpViewSetHtml(QWidget *view, const QString &strHtml)
{
    if (auto *web = qobject_cast<QWebView *>(view))
        web->setHtml(strHtml, QUrl());
}
