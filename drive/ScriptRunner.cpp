#include "drive/ScriptRunner.h"

#include "drive/TillHandle.h"

#include <QElapsedTimer>

#include <algorithm>

#include <cmath>

namespace {

// At speed 0, how long a burst of steps may hold the event loop.
constexpr qint64 BurstNs = 4 * 1000 * 1000;

} // namespace

ScriptRunner::ScriptRunner(TillHandle &handle, double Speed)
    : QObject(&handle)
    , handle(handle)
    , speed(Speed)
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &ScriptRunner::Run);
    clock.start();
    // The till's first pass of the event loop clears the keypad; the steps
    // begin behind it.
    QMetaObject::invokeMethod(
        this, [this] {
            started = true;
            Schedule(0);
        },
        Qt::QueuedConnection);
}

void ScriptRunner::Add(Job job)
{
    jobs.push_back(std::move(job));
    Schedule(0);
}

void ScriptRunner::Queue(QVector<TillStep> steps, std::function<void()> done)
{
    Job job;
    job.steps = std::move(steps);
    if (done)
        job.done = [done](const ActionAnswer &) { done(); };
    Add(std::move(job));
}

void ScriptRunner::Queue(ScriptLines lines, std::function<void()> done)
{
    Job job;
    job.lines = std::move(lines);
    if (done)
        job.done = [done](const ActionAnswer &) { done(); };
    Add(std::move(job));
}

void ScriptRunner::QueueLine(const QString &strLine, Answered done, const void *owner)
{
    Job job;
    job.blControl = true;
    job.blCompile = true;
    job.strLine = strLine;
    job.done = std::move(done);
    job.owner = owner;
    Add(std::move(job));
}

void ScriptRunner::QueueRefusal(const QString &strReason, Answered done, const void *owner)
{
    Job job;
    job.blControl = true;
    job.blCompile = true;
    job.unreadable = ActionAnswer::Unreadable(strReason);
    job.done = std::move(done);
    job.owner = owner;
    Add(std::move(job));
}

void ScriptRunner::Withdraw(const void *owner)
{
    if (!owner || jobs.empty())
        return;
    const bool begun = nextStep > 0;
    const auto from = begun ? jobs.begin() + 1 : jobs.begin();
    jobs.erase(std::remove_if(from, jobs.end(), [owner](const Job &job) { return job.owner == owner; }), jobs.end());
    if (begun && jobs.front().owner == owner) {
        // Its waits go; the steps that make the till's state go on.
        Job &job = jobs.front();
        job.steps.erase(std::remove_if(job.steps.begin() + nextStep, job.steps.end(),
                                       [](const TillStep &step) { return step.kind == TillStep::Wait; }),
                        job.steps.end());
        job.done = {};
        // A pause in progress is the wait's.
        if (timer.isActive() && timer.interval() > 0) {
            timer.stop();
            scheduleMs = -1;
        }
    }
    if (!running && !timer.isActive() && !jobs.empty())
        Schedule(0);
}

void ScriptRunner::Hold(bool blHold)
{
    held = blHold;
    if (!held)
        Schedule(0);
}

bool ScriptRunner::Idle() const
{
    return jobs.empty();
}

TillSketch ScriptRunner::Sketch() const
{
    TillSketch sketch;
    sketch.Count = handle.KeypadCount();
    sketch.blOpen = handle.SaleOpen();
    sketch.lineTotals = handle.LineTotals();
    return sketch;
}

void ScriptRunner::Schedule(int msecs)
{
    // A pause in progress is not cut short by new work.
    if (started && !held && !running && !(timer.isActive() && msecs == 0))
        timer.start(msecs);
}

void ScriptRunner::HoldStream(bool blHold)
{
    if (speed == 0)
        handle.HoldStream(blHold);
}

void ScriptRunner::Run()
{
    running = true;
    if (scheduleMs < 0 || clock.elapsed() - scheduleMs > MaxBehindMs)
        scheduleMs = clock.elapsed();
    QElapsedTimer burst;
    burst.start();
    HoldStream(true);
    int pause = 0;
    while (!held && !jobs.empty() && pause == 0) {
        pause = Advance();
        if (burst.nsecsElapsed() > BurstNs || speed > 0)
            break;
    }
    // What the burst put on the stream leaves before anyone hears that an
    // action of it is done: one write for the burst, then its answers.
    HoldStream(false);
    std::vector<std::pair<Answered, ActionAnswer>> answers;
    answers.swap(answered);
    for (const auto &[done, answer] : answers)
        done(answer);
    running = false;
    if (held || jobs.empty()) {
        scheduleMs = -1;
        return;
    }
    scheduleMs += pause;
    timer.start(int(std::max<qint64>(0, scheduleMs - clock.elapsed())));
}

int ScriptRunner::Advance()
{
    Job &job = jobs.front();
    if (job.blCompile && !Compile(job))
        return 0;
    int pause = 0;
    if (nextLineStep >= 0) {
        if (nextLineStep < lineSteps.size())
            return Do(lineSteps[nextLineStep++]);
        if (!EndLine()) {
            // The script stops here, unanswered.
            job.steps.clear();
            job.lines.clear();
            job.done = {};
            nextStep = 0;
        }
    } else if (nextStep < job.StepCount()) {
        const TillStep step = job.StepAt(nextStep++);
        if (step.kind == TillStep::Line)
            BeginLine(step);
        else
            pause = Do(step);
    }
    if (nextStep >= job.StepCount() && nextLineStep < 0 && pause == 0)
        Finish(refusal.isEmpty() ? ActionAnswer::Ok() : ActionAnswer::Refusal(refusal));
    return pause;
}

bool ScriptRunner::Compile(Job &job)
{
    job.blCompile = false;
    if (job.unreadable) {
        Finish(*job.unreadable);
        return false;
    }
    refusal.clear();
    TillSketch sketch = Sketch();
    bool refused = false;
    const QString reason = CompileAction(job.strLine, sketch, job.steps, &refused);
    if (reason.isEmpty())
        return true;
    Finish(refused ? ActionAnswer::Refusal(reason) : ActionAnswer::Unreadable(reason));
    return false;
}

void ScriptRunner::Finish(ActionAnswer answer)
{
    Job job = std::move(jobs.front());
    jobs.pop_front();
    nextStep = 0;
    refusal.clear();
    if (job.blControl && onOutcome)
        onOutcome(true, job.strLine, answer);
    if (job.blControl && job.done) {
        // A control line's answer waits for the end of the burst, when the
        // burst's texts have left together.
        answered.emplace_back(std::move(job.done), answer);
    } else if (job.done) {
        // Anything else that waits for the steps runs now, before the next,
        // with what they put on the stream gone before.
        HoldStream(false);
        job.done(answer);
        HoldStream(true);
    }
    if (jobs.empty() && onDrained)
        onDrained();
}

void ScriptRunner::BeginLine(const TillStep &step)
{
    line = step;
    lineSteps.clear();
    refusal.clear();
    TillSketch sketch = Sketch();
    bool refused = false;
    const QString reason = CompileAction(step.strText, sketch, lineSteps, &refused);
    if (!reason.isEmpty()) {
        // Read once already: what is left is the till's refusal.
        refusal = reason;
        lineSteps.clear();
    }
    nextLineStep = 0;
}

bool ScriptRunner::EndLine()
{
    nextLineStep = -1;
    lineSteps.clear();
    if (onOutcome)
        onOutcome(false, line.strText, refusal.isEmpty() ? ActionAnswer::Ok() : ActionAnswer::Refusal(refusal));
    const QString failure = LineOutcome(line.blExpectRefusal, !refusal.isEmpty(), refusal);
    refusal.clear();
    // Without a handler (the autopilot's lines) an outcome is only recorded.
    if (failure.isEmpty() || !onScriptStopped)
        return true;
    onScriptStopped(QStringLiteral("%1: %2").arg(line.Value).arg(failure));
    return false;
}

int ScriptRunner::Do(const TillStep &step)
{
    // The sketch foresaw these; one not taken means that the till changed
    // under the action, by the operator's hand.
    const auto taken = [this, &step](bool blTaken) {
        if (!blTaken && refusal.isEmpty())
            refusal = QStringLiteral("the till did not take %1 (the sale changed while it was done)")
                          .arg(step.strText.isEmpty() ? QStringLiteral("it") : QStringLiteral("'%1'").arg(step.strText));
        return 0;
    };
    switch (step.kind) {
    case TillStep::Key: return taken(handle.PressKey(step.strText));
    case TillStep::Clear: return taken(handle.Clear());
    case TillStep::Item: return taken(handle.RingUp(step.strText));
    case TillStep::Delete: return taken(handle.Delete(step.Value));
    case TillStep::Cancel: return taken(handle.Cancel());
    case TillStep::Cash: return taken(handle.Cash());
    case TillStep::Wait: return int(std::lround(step.Value * speed));
    case TillStep::Faults:
        // A till started without --faults has none to switch.
        if (!handle.SetFaultsActive(step.Value != 0) && refusal.isEmpty())
            refusal = QStringLiteral("the till puts no faults on the stream (start it with --faults)");
        return 0;
    case TillStep::Line: return 0;
    }
    return 0;
}
