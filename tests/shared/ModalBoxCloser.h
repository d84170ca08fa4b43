#pragma once

#include <QColor>
#include <QObject>
#include <QString>

class QWidget;

// A modal box runs its own event loop, so a test reads and closes it from a
// queued call: made before the call that opens the box, this looks for a
// message box that is the active modal widget, records what it shows and
// accepts it. It gives up after a bounded number of looks, so a box that
// never appears cannot hang the test (found then stays false).
class ModalBoxCloser : public QObject
{
public:
    ModalBoxCloser();

    bool found = false;
    QString title;
    QString text;
    QWidget *parent = nullptr;
    bool modal = false;
    // The parent's style sheet while the box was open.
    QString parentSheetWhileOpen;
    // The box's own background, near its top left corner.
    QColor background;

private:
    void Look(int looksLeft);
};
