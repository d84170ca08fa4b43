#include "pos/POSController.h"

#include "app/MainPanel.h"
#include "pos/POSModel.h"
#include "pos/TCPOutput.h"

#include <QState>
#include <QStateMachine>

#include <utility>

POSController::POSController(QObject *parent, quint16 port)
    : QObject(parent)
    , machine(new QStateMachine(this))
    , idle(new QState(machine))
    , inTransaction(new QState(machine))
{
    idle->addTransition(this, &POSController::Item, inTransaction);
    inTransaction->addTransition(this, &POSController::Canceled, idle);
    inTransaction->addTransition(this, &POSController::Completed, idle);
    machine->setInitialState(idle);
    // Enters Idle only once the event loop runs, after both Connect calls.
    machine->start();

    connect(inTransaction, &QAbstractState::entered, this, &POSController::SendStartLine);
    connect(this, &POSController::Canceled, this, &POSController::SendCancelLine);
    // Made before ConnectModel, so the totals are read before the ticket is cleared.
    connect(this, &POSController::Completed, this, &POSController::SendTotals);
    // The first item line of a sale must follow the start line, which the
    // transition writes later in the same emission of Item.
    connect(this, &POSController::Item, this, &POSController::QueueItemLine);
    connect(this, &POSController::DeletedItem, this, &POSController::SendDeleteLine);

    output = new TCPOutput(this, port);
    output->Listen();
}

void POSController::ConnectPanel(MainPanel *panel)
{
    this->panel = panel;
    // An item whose totals would not fit in 64 bits is refused here, before
    // the controller's Item can ring it up, write it or open a transaction.
    connect(panel, &MainPanel::Item, this, [this](qulonglong Quantity, QString strName, int Price) {
        if (model && !model->CanAppend(Quantity, Price))
            return;
        emit Item(Quantity, strName, Price);
    });
    connect(panel, &MainPanel::DeleteItem, this, &POSController::DeleteItem);
    connect(panel, &MainPanel::CancelClicked, this, [this] {
        if (InTransaction())
            emit Canceled();
    });
    connect(panel, &MainPanel::CashClicked, this, [this](qulonglong Cash) {
        if (!InTransaction())
            return;
        if (Cash == 0)
            Cash = Total(); // nothing typed pays exactly the total
        if (Total() > Cash)
            return; // the typed amount stays on the keypad for a correction
        emit Completed(Cash);
    });
    connect(this, &POSController::UpdateMessage, panel, &MainPanel::ShowMessage);
    connect(idle, &QAbstractState::entered, panel, &MainPanel::ClearCount);
}

void POSController::ConnectModel(POSModel *model)
{
    this->model = model;
    connect(this, &POSController::Item, model, &POSModel::AppendItem);
    connect(this, &POSController::DeleteItem, model, &POSModel::RemoveItem);
    connect(this, &POSController::Canceled, model, &POSModel::OnCanceled);
    connect(this, &POSController::Completed, model, &POSModel::OnCompleted);
    connect(model, &POSModel::UpdateMessage, this, &POSController::UpdateMessage);
    connect(model, &POSModel::ItemDeleted, this, &POSController::SendDeleteLine);
}

bool POSController::InTransaction() const
{
    // Before the machine has entered Idle the configuration is empty: also "not open".
    return machine->configuration().contains(inTransaction);
}

qulonglong POSController::Total() const
{
    return model ? model->GetTotal() : 0;
}

// In an open sale an item line goes out at once. The item that opens a sale
// reaches this handler before the transition that writes the start line, so
// its line waits: the start line writes it right behind itself. Lines wait
// longer only before the state machine has started; the queued call writes
// them then.
void POSController::QueueItemLine(qulonglong Qty, const QString &strName, int Price)
{
    if (pendingItemLines.isEmpty() && InTransaction()) {
        SendItemLine(Qty, strName, Price);
        return;
    }
    pendingItemLines.append({Qty, strName, Price});
    if (pendingItemLines.size() == 1)
        QMetaObject::invokeMethod(this, &POSController::FlushItemLines, Qt::QueuedConnection);
}

// Writes the item lines still waiting, in the order they were rung up.
void POSController::FlushItemLines()
{
    const QVector<PendingItemLine> lines = std::exchange(pendingItemLines, {});
    for (const PendingItemLine &line : lines)
        SendItemLine(line.Qty, line.strName, line.Price);
}

void POSController::SendStartLine()
{
    output->Send(QStringLiteral("Tavro Transaction Start\n"));
    FlushItemLines();
}

void POSController::SendCancelLine()
{
    output->Send(QStringLiteral("=== CANCEL ===\n"));
}

void POSController::SendTotals(qulonglong Cash)
{
    const qulonglong total = Total();
    QString text;
    text += QStringLiteral("\nTotal:\t\t$%1\n").arg(total);
    text += QStringLiteral("Paid:\t\t$%1\n").arg(Cash);
    text += QStringLiteral("Balance:\t\t$%1\n").arg(Cash - total);
    text += QStringLiteral("\nTransaction Finish\n");
    output->Send(text);
}

void POSController::SendItemLine(qulonglong Qty, const QString &strName, int Price)
{
    const qulonglong line = LineTotal(Qty, Price);
    // One pass, so that a "%2" inside a name is never taken for a marker.
    output->Send(QStringLiteral("%1 x %2\t\t\t\t$%3\n")
                     .arg(strName, QString::number(Qty), QString::number(line)));
}

void POSController::SendDeleteLine(qulonglong Qty, const QString &strName, int Price)
{
    // A row rung up before the state machine started may still wait for its
    // item line, which must come before its deletion.
    FlushItemLines();
    SendItemLine(Qty, QStringLiteral("(Delete) ") + strName, Price);
}
