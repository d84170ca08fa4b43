#pragma once

#include <QString>

class QWidget;

// Shows the modal About box for the product and returns when it is closed.
// Leaves the parent's own style sheet set to a 10-point message-box font.
void ShowAboutBox(QWidget *parent, const QString &strName, const QString &strVersion, const QString &strYear);
