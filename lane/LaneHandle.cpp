/*
 * Turns button-like requests into calls on one till's controller, keeping the typed number in
 * count. PressKey builds that number, RingUp spends it as a quantity and Cash offers it as the
 * payment; Clear, RingUp and the controller's IdleEntered set it back to 0. State and totals are
 * read from the controller and model when asked, so there is no second copy to keep in step.
 */
#include "lane/LaneHandle.h"

#include "drive/TillScript.h"
#include "pos/Catalogue.h"
#include "pos/POSController.h"
#include "pos/POSModel.h"
#include "pos/SaleRules.h"
#include "pos/StreamFanout.h"
#include "pos/TCPOutput.h"

#include <QStandardItemModel>

#include <utility>

LaneHandle::LaneHandle(QObject *parent, const StreamSettings &settings, StreamLog *openLog)
    : TillHandle(parent)
    , controller(new POSController(this, settings, openLog))
    , model(new POSModel(this))
{
    controller->ConnectModel(model);
    // As the window's keypad is cleared at the end of every sale.
    connect(controller, &POSController::IdleEntered, this, [this] { count = 0; });
}

bool LaneHandle::PressKey(const QString &strKey)
{
    const std::optional<qulonglong> next = KeypadPress(count, strKey);
    // A refused key leaves the count as it was and is not reported.
    if (!next)
        return false;
    count = *next;
    if (reporting)
        emit KeyTaken(strKey);
    return true;
}

bool LaneHandle::Clear()
{
    count = 0;
    if (reporting)
        emit ClearPressed();
    return true;
}

bool LaneHandle::RingUp(const QString &strItem)
{
    // Only the menu's own spelling, as only a button with that text exists.
    const Commodity *item = FindCommodity(strItem);
    // An unknown item is refused before the keypad is read, so the typed quantity stays for the
    // next request and nothing is reported.
    if (!item || CategoryOf(strItem).isEmpty())
        return false;
    // The keypad is read and cleared whether or not the item fits, as the
    // window's item buttons do.
    const qulonglong quantity = QuantityOf(std::exchange(count, 0));
    const bool taken = controller->RingUp(quantity, item->name, item->price);
    if (reporting)
        emit ItemPressed(strItem, taken);
    return taken;
}

bool LaneHandle::Delete(int Row)
{
    // With three rows, 0 to 2 pass; the check keeps an index outside the model from reaching the
    // controller.
    if (Row < 0 || Row >= model->RowCount())
        return false;
    const bool deleted = controller->Delete({model->GetModel()->index(Row, 0)});
    if (deleted && reporting)
        emit RowDeleted(Row);
    return deleted;
}

bool LaneHandle::Cancel()
{
    const bool taken = controller->Cancel();
    if (reporting)
        emit CancelPressed(taken);
    return taken;
}

bool LaneHandle::Cash()
{
    // The count is not cleared here but by IdleEntered, so a payment that does not end the sale
    // keeps it.
    const bool taken = controller->Pay(count);
    if (reporting)
        emit CashPressed(taken);
    return taken;
}

qulonglong LaneHandle::KeypadCount() const
{
    return count;
}

QVector<qulonglong> LaneHandle::LineTotals() const
{
    return model->LineTotals();
}

qulonglong LaneHandle::Total() const
{
    return model->GetTotal();
}

bool LaneHandle::SaleOpen() const
{
    return controller->CurrentState() == POSController::State::InTransaction;
}

bool LaneHandle::Serving() const
{
    // Output() can be null, which counts as not serving.
    return controller->Output() && controller->Output()->IsListening();
}

int LaneHandle::ClientCount() const
{
    return controller->Output() ? controller->Output()->ClientCount() : 0;
}

void LaneHandle::HoldStream(bool blHold)
{
    controller->Stream()->Hold(blHold);
}

bool LaneHandle::SetFaultsActive(bool blActive)
{
    return controller->Stream()->SetFaultsActive(blActive);
}

void LaneHandle::ReportActions()
{
    reporting = true;
}
