/*
 * Plays plans out against one target. Add() puts steps at the back of one deque and Run() takes
 * them from the front, until none is left or a Hold starts the timer, whose timeout calls Run()
 * again. A running timer therefore means a hold is in force, and new steps must wait behind it.
 */
#include "faults/FaultQueue.h"

#include <QPointer>

#include <algorithm>
#include <utility>

FaultQueue::FaultQueue(QObject *parent, qint64 MaxBytes, std::function<void(const QByteArray &)> write,
                       std::function<void()> reset)
    : QObject(parent)
    , maxBytes(MaxBytes)
    , write(std::move(write))
    , reset(std::move(reset))
{
    // A hold never ends early, so what the log says was held was held.
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &FaultQueue::Run);
}

bool FaultQueue::Add(const FaultPlan &plan)
{
    const qint64 size = plan.Bytes().size();
    // With no bytes waiting, a plan of any size is taken. For a limit of 100, a plan of 150 goes
    // in then, but 50 more on top of 60 do not.
    if (bytes > 0 && bytes + size > maxBytes)
        return false;
    for (const FaultStep &step : plan.steps)
        steps.push_back(step);
    bytes += size;
    if (!timer.isActive())
        Run();
    return true;
}

bool FaultQueue::IsEmpty() const
{
    return steps.empty();
}

qint64 FaultQueue::Bytes() const
{
    return bytes;
}

void FaultQueue::Flush()
{
    // The hold under way has already left the deque, so only stopping the timer ends it.
    timer.stop();
    steps.erase(std::remove_if(steps.begin(), steps.end(), [](const FaultStep &step) { return step.kind == FaultStep::Hold; }),
                steps.end());
    Run();
}

void FaultQueue::Run()
{
    const QPointer<FaultQueue> alive(this);
    while (!steps.empty()) {
        FaultStep &step = steps.front();
        if (step.kind == FaultStep::Hold) {
            // Once the time is over, what follows is due.
            timer.start(step.Ms);
            steps.pop_front();
            return;
        }
        if (step.kind == FaultStep::Reset) {
            steps.pop_front();
            reset();
            if (!alive)
                return;
            continue;
        }
        // Taken off and uncounted before the call, as write may delete the queue.
        const QByteArray sent = std::move(step.bytes);
        steps.pop_front();
        bytes -= sent.size();
        write(sent);
        if (!alive)
            return;
    }
}
