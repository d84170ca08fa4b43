#include "app/ScriptRunner.h"

#include "panels/NumPad.h"
#include "pos/POSController.h"
#include "widgets/TavButton.h"

#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QTableView>

#include <cmath>

namespace {

// At speed 0, how long a burst of steps may hold the event loop.
constexpr qint64 BurstNs = 4 * 1000 * 1000;

// The ticket's column of line totals, each kept as a number beside its text.
constexpr int TotalColumn = 3;

} // namespace

ScriptRunner::ScriptRunner(QWidget &window, double Speed)
    : QObject(&window)
    , window(window)
    , speed(Speed)
    , ticketView(window.findChild<QTableView *>())
    , controller(window.findChild<POSController *>())
{
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &ScriptRunner::Run);
    // The buttons are found by their class and text, as a person finds them
    // by their look and label.
    const auto all = window.findChildren<TavButton *>();
    for (TavButton *button : all) {
        if (!button->text().isEmpty() && !buttons.contains(button->text()))
            buttons.insert(button->text(), button);
    }
    // The window's first pass of the event loop clears the keypad; the steps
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

void ScriptRunner::QueueLine(const QString &strLine, std::function<void(const QString &)> done)
{
    Job job;
    job.strLine = strLine;
    job.blCompile = true;
    job.done = std::move(done);
    jobs.push_back(std::move(job));
    Schedule(0);
}

void ScriptRunner::QueueRefusal(const QString &strReason, std::function<void(const QString &)> done)
{
    Job job;
    job.strRefusal = strReason;
    job.done = std::move(done);
    jobs.push_back(std::move(job));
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
    if (const NumPad *keypad = window.findChild<NumPad *>())
        sketch.Count = keypad->GetCount();
    if (controller)
        sketch.blOpen = controller->GetState() == POSController::State::InTransaction;
    if (ticketView && ticketView->model()) {
        const QAbstractItemModel *model = ticketView->model();
        for (int row = 0; row < model->rowCount(); ++row)
            sketch.lineTotals.append(model->index(row, TotalColumn).data(Qt::UserRole).toULongLong());
    }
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
    QElapsedTimer burst;
    burst.start();
    // At speed 0 the texts of a burst leave together, when it ends or before
    // anyone hears that an action is done.
    const auto hold = [this](bool blHold) {
        if (speed == 0 && controller)
            controller->HoldStream(blHold);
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
    if (!held && !jobs.empty())
        timer.start(pause);
}

int ScriptRunner::Do(const TillStep &step)
{
    switch (step.kind) {
    case TillStep::Click:
        if (QAbstractButton *button = Button(step.strButton))
            button->click();
        return 0;
    case TillStep::Select:
        // As a click on the row does: the row becomes current and the whole
        // row, alone, is selected.
        if (ticketView && ticketView->model()) {
            const QModelIndex index = ticketView->model()->index(step.Value, 0);
            ticketView->selectionModel()->setCurrentIndex(
                index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        }
        return 0;
    case TillStep::Wait:
        return int(std::lround(step.Value * speed));
    }
    return 0;
}

QAbstractButton *ScriptRunner::Button(const QString &strText)
{
    return buttons.value(strText);
}
