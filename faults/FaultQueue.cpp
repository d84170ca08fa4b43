#include "faults/FaultQueue.h"

#include <QPointer>

#include <algorithm>
#include <utility>

FaultQueue::FaultQueue(QObject *parent, std::function<void(const QByteArray &)> write, std::function<void()> reset)
    : QObject(parent)
    , write(std::move(write))
    , reset(std::move(reset))
{
    // A hold never ends early, so what the log says was held was held.
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &FaultQueue::Run);
}

void FaultQueue::Add(const FaultPlan &plan)
{
    for (const FaultPiece &piece : plan.pieces)
        steps.push_back({Step::Piece, piece.bytes, piece.DelayMs});
    if (plan.blReset)
        steps.push_back({Step::Reset, {}, 0});
    else if (plan.StallMs > 0)
        steps.push_back({Step::Stall, {}, plan.StallMs});
    if (!timer.isActive())
        Run();
}

bool FaultQueue::IsEmpty() const
{
    return steps.empty();
}

void FaultQueue::Flush()
{
    timer.stop();
    steps.erase(std::remove_if(steps.begin(), steps.end(), [](const Step &step) { return step.kind == Step::Stall; }),
                steps.end());
    for (Step &step : steps)
        step.Ms = 0;
    Run();
}

void FaultQueue::Run()
{
    const QPointer<FaultQueue> alive(this);
    while (!steps.empty()) {
        Step &step = steps.front();
        if (step.kind == Step::Stall || step.Ms > 0) {
            // Once the time is over the step is done (a stall) or due (a piece).
            timer.start(step.Ms);
            if (step.kind == Step::Stall)
                steps.pop_front();
            else
                step.Ms = 0;
            return;
        }
        if (step.kind == Step::Reset) {
            // What waited behind it was for the connection now gone.
            steps.clear();
            reset();
            return;
        }
        const QByteArray bytes = step.bytes;
        steps.pop_front();
        write(bytes);
        if (!alive)
            return;
    }
}
