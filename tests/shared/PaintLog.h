#pragma once

#include <QObject>
#include <QStringList>

class QAbstractButton;

// Notes in log each paint that reaches a button, as "paint down" or
// "paint up" by the state it draws, so that a test can place the paints
// among the other things it notes there.
class PaintLog : public QObject
{
public:
    PaintLog(QAbstractButton &button, QStringList &log);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractButton &button;
    QStringList &log;
};
