#pragma once

#include <QWidget>

// Top-level window showing one HTML help page in a web view. It never has a
// parent: it stays open on its own when the main window goes, and closing it
// only hides it.
class HelpWindow : public QWidget
{
    Q_OBJECT
public:
    HelpWindow(const QString &strTitle, const QString &strDirPath, const QString &strFileName);
};
