#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>

class QTableView;
class QWidget;

// Writes what is done to the window as a till script: every click that
// changes something, with wait lines holding the real pauses between them,
// so that the file replayed with --script gives the same stream. Each line is
// written out at once, so that a till that is killed leaves what it did.
class Recorder : public QObject
{
public:
    // Opens (and empties) the file; on failure strError says why and the
    // recorder writes nothing.
    Recorder(QWidget &window, const QString &strPath, QString &strError);

private:
    void Pressed();
    void Clicked(const QString &strText);
    void Write(const QString &strAction);

    QFile file;
    QTableView *ticketView = nullptr;
    QElapsedTimer sinceLast;
    bool keypadTook = false;
    int selectedRow = -1;
};
