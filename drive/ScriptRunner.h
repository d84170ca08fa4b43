#pragma once

#include "drive/TillScript.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>

class TillHandle;

// Does till steps through the till's handle, one after another, so that the
// till reacts exactly as it does to a person. Waits are scaled by the speed;
// at speed 0 the steps go as fast as the till takes them, with the event
// loop run between short bursts so that the window paints and the clients
// are served.
class ScriptRunner : public QObject
{
public:
    // Owned by the handle.
    ScriptRunner(TillHandle &handle, double Speed);

    // Steps done after everything queued before; done, if given, runs after
    // the last of them.
    void Queue(QVector<TillStep> steps, std::function<void()> done = {});
    // One action line, checked against what the till holds when its turn
    // comes; done gets its answer: "ok" once it is done, "refused: reason"
    // when the till would not take it (and nothing of it was done), or
    // "error: reason" when it cannot be read. owner, if given, names whoever
    // sent it, for Withdraw.
    void QueueLine(const QString &strLine, std::function<void(const QString &)> done,
                   const void *owner = nullptr);
    // A line that cannot be read: done gets "error: reason" in its turn,
    // behind the lines before it.
    void QueueRefusal(const QString &strReason, std::function<void(const QString &)> done,
                      const void *owner = nullptr);
    // The owner has gone: its lines not yet begun are dropped unanswered, and
    // a wait of its own in progress ends now. A line whose steps have begun
    // is finished, so that the till is never left halfway through one.
    void Withdraw(const void *owner);

    // Nothing runs while held.
    void Hold(bool blHold);
    bool Idle() const;
    // Called whenever the last queued step is done.
    std::function<void()> onDrained;
    // Called when a script's line has another outcome than it expects, with
    // "LINE: refused: reason"; the rest of its steps are dropped, and its
    // done is not called. Unset, the lines go on whatever their outcome.
    std::function<void(const QString &)> onScriptStopped;
    // Called with every action line's answer ("ok", "refused: reason",
    // "error: reason"): blControl for a line of the control channel, else a
    // script's line.
    std::function<void(bool blControl, const QString &strAction, const QString &strAnswer)> onOutcome;

    // What the till holds now.
    TillSketch Sketch() const;

private:
    struct Job {
        QVector<TillStep> steps;
        QString strLine;
        bool blCompile = false;
        bool blLine = false; // a line of the control channel, answered
        QString strRefusal;
        std::function<void(const QString &)> done;
        const void *owner = nullptr;
    };

    void Schedule(int msecs);
    void Run();
    // Does the step; returns the pause to take after it. A request that the
    // till did not take is noted in refusal.
    int Do(const TillStep &step);
    // A script's line: its steps against the till as it is now, or its
    // outcome at once when the till would refuse it.
    void BeginLine(const TillStep &line);
    // Whether the line's outcome is the one it expects; stops the script if
    // not.
    bool EndLine();

    TillHandle &handle;
    double speed;
    std::deque<Job> jobs;
    int nextStep = 0;
    // The script line in progress, its steps, and the next of them.
    TillStep line{TillStep::Line, {}, 0};
    QVector<TillStep> lineSteps;
    int nextLineStep = -1; // -1: no line in progress
    // Why a request of the action in progress was not taken; empty if all were.
    QString refusal;
    bool started = false;
    bool held = false;
    bool running = false;
    // The timer runs a pause that a wait asked for, not the next step.
    bool pausing = false;
    QTimer timer;
};
