#pragma once

// The help window's web view lives in a module of its own,
// libtilvara_helpview beside the executable, which the help window loads on
// its first use: the web engine's libraries are large, and a till that never
// shows its help should not pay for them at start-up.

class QString;
class QWidget;

extern "C" {
// Makes the web view as a child of the parent.
using HelpViewCreateFn = QWidget *(*)(QWidget *parent);
// Shows the page text in a view that the first function made, with an empty base URL.
using HelpViewSetHtmlFn = void (*)(QWidget *view, const QString &strHtml);
}

#define TILVARA_HELP_VIEW_MODULE "tilvara_helpview"
#define TILVARA_HELP_VIEW_CREATE "TilvaraHelpViewCreate"
#define TILVARA_HELP_VIEW_SET_HTML "TilvaraHelpViewSetHtml"
