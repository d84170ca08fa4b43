#pragma once

class QApplication;

// Installs the till's application-wide look: the two compiled-in style sheets,
// joined in order, and the Verdana application font. Tests call it too, so
// that they see the window exactly as the operator does.
void InstallAppearance(QApplication &app);
