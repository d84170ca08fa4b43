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
    // The till's first pass of the event loop clears the keypad; the steps
    // begin behind it.
    QMetaObject::invokeMethod(
        this, [this] {
            started = true;
            Schedule(0);
        },
        Qt::QueuedConnection);
}

void ScriptRunner::Queue(QVector<TillStep> steps, std::function<void()> done)
{
    Job job;
    job.steps = std::move(steps);
    if (done)
        job.done = [done](const QString &) { done(); };
    jobs.push_back(std::move(job));
    Schedule(0);
}

void ScriptRunner::QueueLine(const QString &strLine, std::function<void(const QString &)> done, const void *owner)
{
    Job job;
    job.strLine = strLine;
    job.blCompile = true;
    job.done = std::move(done);
    job.owner = owner;
    jobs.push_back(std::move(job));
    Schedule(0);
}

void ScriptRunner::QueueRefusal(const QString &strReason, std::function<void(const QString &)> done,
                                const void *owner)
{
    Job job;
    job.strRefusal = strReason;
    job.done = std::move(done);
    job.owner = owner;
    jobs.push_back(std::move(job));
    Schedule(0);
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
        if (pausing) {
            timer.stop();
            pausing = false;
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

void ScriptRunner::Run()
{
    running = true;
    pausing = false;
    QElapsedTimer burst;
    burst.start();
    // At speed 0 the texts of a burst leave together, when it ends or before
    // anyone hears that an action is done.
    const auto hold = [this](bool blHold) {
        if (speed == 0)
            handle.HoldStream(blHold);
    };
    const auto finish = [&hold](const std::function<void(const QString &)> &done, const QString &strReason) {
        hold(false);
        if (done)
            done(strReason);
        hold(true);
    };
    hold(true);
    int pause = 0;
    while (!held && !jobs.empty() && pause == 0) {
        Job &job = jobs.front();
        if (job.blCompile || !job.strRefusal.isEmpty()) {
            job.blCompile = false;
            TillSketch sketch = Sketch();
            const QString reason =
                job.strRefusal.isEmpty() ? CompileAction(job.strLine, sketch, job.steps) : job.strRefusal;
            if (!reason.isEmpty()) {
                const auto done = std::move(job.done);
                jobs.pop_front();
                finish(done, reason);
                if (jobs.empty() && onDrained)
                    finish([this](const QString &) { onDrained(); }, {});
                continue;
            }
        }
        if (nextStep < job.steps.size())
            pause = Do(job.steps[nextStep++]);
        if (nextStep >= job.steps.size() && pause == 0) {
            const auto done = std::move(job.done);
            jobs.pop_front();
            nextStep = 0;
            finish(done, {});
            if (jobs.empty() && onDrained)
                finish([this](const QString &) { onDrained(); }, {});
        }
        if (burst.nsecsElapsed() > BurstNs || speed > 0)
            break;
    }
    hold(false);
    running = false;
    if (!held && !jobs.empty()) {
        pausing = pause > 0;
        timer.start(pause);
    }
}

int ScriptRunner::Do(const TillStep &step)
{
    switch (step.kind) {
    case TillStep::Key: handle.PressKey(step.strText); return 0;
    case TillStep::Clear: handle.Clear(); return 0;
    case TillStep::Item: handle.RingUp(step.strText); return 0;
    case TillStep::Delete: handle.Delete(step.Value); return 0;
    case TillStep::Cancel: handle.Cancel(); return 0;
    case TillStep::Cash: handle.Cash(); return 0;
    case TillStep::Wait: return int(std::lround(step.Value * speed));
    case TillStep::Faults: handle.SetFaultsActive(step.Value != 0); return 0;
    }
    return 0;
}
