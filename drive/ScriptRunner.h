#pragma once

#include "drive/ActionAnswer.h"
#include "drive/TillScript.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

class TillHandle;

// Does till steps through the till's handle, one after another, so that the
// till reacts exactly as it does to a person. Waits are scaled by the speed;
// at speed 0 the steps go as fast as the till takes them, with the event
// loop run between short bursts so that the window paints and the clients
// are served.
class ScriptRunner : public QObject
{
public:
    // What becomes of one action line.
    using Answered = std::function<void(const ActionAnswer &)>;

    // Owned by the handle.
    ScriptRunner(TillHandle &handle, double Speed);

    // Steps done after everything queued before; done, if given, runs after
    // the last of them.
    void Queue(QVector<TillStep> steps, std::function<void()> done = {});
    // A script's lines, each judged against the till in its turn.
    void Queue(ScriptLines lines, std::function<void()> done = {});
    // One action line, checked against what the till holds when its turn
    // comes; done gets its answer: done once it is done, refused when the
    // till would not take it (and nothing of it was done), or an error when
    // it cannot be read. owner, if given, names whoever sent it, for
    // Withdraw.
    void QueueLine(const QString &strLine, Answered done, const void *owner = nullptr);
    // A line that cannot be read: done gets the error in its turn, behind
    // the lines before it.
    void QueueRefusal(const QString &strReason, Answered done, const void *owner = nullptr);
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
    // Called with every action line's answer: blControl for a line of the
    // control channel, else a script's line.
    std::function<void(bool blControl, const QString &strAction, const ActionAnswer &answer)> onOutcome;

    // What the till holds now.
    TillSketch Sketch() const;

private:
    struct Job {
        QVector<TillStep> steps; // done first,
        ScriptLines lines;       // then these
        // A control channel's line, compiled into steps in its turn, or
        // answered then as one that cannot be read.
        bool blControl = false;
        bool blCompile = false;
        QString strLine;
        std::optional<ActionAnswer> unreadable;
        Answered done;
        const void *owner = nullptr;

        int StepCount() const { return steps.size() + lines.size(); }
        TillStep StepAt(int n) const { return n < steps.size() ? steps[n] : lines.At(n - steps.size()); }
    };

    void Add(Job job);
    void Schedule(int msecs);
    void Run();
    // Takes the first job one step on, or ends it; returns the pause to take
    // after it.
    int Advance();
    // The first job's control line turned into steps; false when it is
    // answered already, as one the till refuses or cannot read.
    bool Compile(Job &job);
    // Ends the first job with its answer (a copy: it may be the job's own);
    // a control line's done hears it once the burst is over.
    void Finish(ActionAnswer answer);
    // At speed 0 the stream is held through a burst of steps and let go
    // before anyone hears that an action is done.
    void HoldStream(bool blHold);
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
    // The answers of the burst in progress, for the jobs' dones.
    std::vector<std::pair<Answered, ActionAnswer>> answered;
    // Runs the next burst, or the pause that a wait asked for.
    QTimer timer;
    // The waits keep to one clock: a wait ends its length after the one
    // before it ended, however long the actions between took, so that the
    // time the till spends on them does not add up over a run and an
    // autopilot keeps its rate. scheduleMs is when, on clock, the work in
    // progress is due; -1 when the runner rests, and the next work starts
    // the count afresh. So does work more than MaxBehindMs late: a till that
    // was held up (a busy machine, a window being dragged) goes on at its
    // pace, not in a rush to make up the time.
    static constexpr qint64 MaxBehindMs = 1000;
    QElapsedTimer clock;
    qint64 scheduleMs = -1;
};
