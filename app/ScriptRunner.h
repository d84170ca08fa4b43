#pragma once

#include "app/TillScript.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>

class POSController;
class QAbstractButton;
class QTableView;
class QWidget;

// Does till steps to the real window, one after another: clicks its buttons
// and selects ticket rows as the operator's mouse would, so that the panel,
// the controller, the message area and the stream react exactly as they do
// to a person. Waits are scaled by the speed; at speed 0 the steps go as fast
// as the window takes them, with the event loop run between short bursts so
// that the window paints and the clients are served.
class ScriptRunner : public QObject
{
public:
    ScriptRunner(QWidget &window, double Speed);

    // Steps done after everything queued before; done, if given, runs after
    // the last of them.
    void Queue(QVector<TillStep> steps, std::function<void()> done = {});
    // One action line, checked against what the window holds when its turn
    // comes; done gets an empty text once it is done, or the reason it was
    // not done.
    void QueueLine(const QString &strLine, std::function<void(const QString &)> done);
    // A line refused before it was read through: done gets the reason in its
    // turn, behind the lines before it.
    void QueueRefusal(const QString &strReason, std::function<void(const QString &)> done);

    // Nothing runs while held.
    void Hold(bool blHold);
    bool Idle() const;
    // Called whenever the last queued step is done.
    std::function<void()> onDrained;

    // What the window holds now.
    TillSketch Sketch() const;

private:
    struct Job {
        QVector<TillStep> steps;
        QString strLine;
        bool blCompile = false;
        QString strRefusal;
        std::function<void(const QString &)> done;
    };

    void Schedule(int msecs);
    void Run();
    // Does the step; returns the pause to take after it.
    int Do(const TillStep &step);
    QAbstractButton *Button(const QString &strText);

    QWidget &window;
    double speed;
    QTableView *ticketView;
    POSController *controller;
    QHash<QString, QPointer<QAbstractButton>> buttons;
    std::deque<Job> jobs;
    int nextStep = 0;
    bool started = false;
    bool held = false;
    bool running = false;
    QTimer timer;
};
