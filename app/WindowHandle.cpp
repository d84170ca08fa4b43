/*
 * Turns requests into clicks on the panel's buttons and, where the outcome counts, judges it by
 * comparing the model or the controller before and after. This works because a click runs its
 * directly connected receivers before it returns. In the other direction, ReportActions watches
 * the same buttons and emits signals for what a press did, whether the operator or a request made
 * it. Button texts tie the two together: they are the keys of the lookup and choose the signal.
 */
#include "app/WindowHandle.h"

#include "app/MainPanel.h"
#include "drive/TillScript.h"
#include "panels/NumPad.h"
#include "pos/POSController.h"
#include "pos/POSModel.h"
#include "pos/SaleRules.h"
#include "pos/StreamFanout.h"
#include "pos/TCPOutput.h"
#include "widgets/TavButton.h"

#include <QItemSelectionModel>
#include <QTableView>

#include <memory>
#include <utility>

namespace {

bool IsKeypadKey(const QString &strText)
{
    // A count of 0 stands in for the keypad's real one, so the answer depends on the text and not
    // on what is typed now.
    return KeypadPress(0, strText).has_value();
}

} // namespace

WindowHandle::WindowHandle(QObject *parent, MainPanel &panel, POSController &controller, POSModel &model)
    : TillHandle(parent)
    , panel(panel)
    , controller(controller)
    , model(model)
{
    // The buttons are found by their class and text, as a person finds them
    // by their look and label.
    const auto all = panel.findChildren<TavButton *>();
    // When two buttons share a text, the first one found keeps it and requests cannot reach the
    // other.
    for (TavButton *button : all) {
        if (!button->text().isEmpty() && !buttons.contains(button->text()))
            buttons.insert(button->text(), button);
    }
}

bool WindowHandle::Click(const QString &strText)
{
    // The QPointer gives null for a deleted button as well as for an unknown text. True means only
    // that the button was found: Qt ignores click() on a disabled one.
    QAbstractButton *button = buttons.value(strText);
    if (!button)
        return false;
    button->click();
    return true;
}

bool WindowHandle::EndsSale(const QString &strButton)
{
    // Read before the click, which may close the sale; Cash with no sale open thus gives false.
    const bool open = SaleOpen();
    return Click(strButton) && open && !SaleOpen();
}

bool WindowHandle::PressKey(const QString &strKey)
{
    // Asked before the click, since a key that is taken may change the count this depends on.
    const bool takes = KeypadPress(KeypadCount(), strKey).has_value();
    return Click(strKey) && takes;
}

bool WindowHandle::Clear()
{
    return Click(QStringLiteral("Clear"));
}

bool WindowHandle::RingUp(const QString &strItem)
{
    const QString category = CategoryOf(strItem);
    if (category.isEmpty())
        return false;
    const int rows = model.RowCount();
    // The row count is the proof: going from 2 to 3 gives true, while a click that leaves it at 2
    // gives false.
    return Click(category) && Click(strItem) && model.RowCount() > rows;
}

bool WindowHandle::Delete(int Row)
{
    if (Row < 0 || Row >= model.RowCount())
        return false;
    // As a click on the row does: the row becomes current and the whole row,
    // alone, is selected.
    QTableView *ticket = panel.Ticket();
    ticket->selectionModel()->setCurrentIndex(ticket->model()->index(Row, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const int rows = model.RowCount();
    return Click(QStringLiteral("Delete")) && model.RowCount() < rows;
}

bool WindowHandle::Cancel()
{
    return EndsSale(QStringLiteral("Cancel"));
}

bool WindowHandle::Cash()
{
    return EndsSale(QStringLiteral("Cash"));
}

qulonglong WindowHandle::KeypadCount() const
{
    return panel.Keypad()->GetCount();
}

QVector<qulonglong> WindowHandle::LineTotals() const
{
    return model.LineTotals();
}

qulonglong WindowHandle::Total() const
{
    return model.GetTotal();
}

bool WindowHandle::SaleOpen() const
{
    return controller.CurrentState() == POSController::State::InTransaction;
}

bool WindowHandle::Serving() const
{
    return controller.Output() && controller.Output()->IsListening();
}

int WindowHandle::ClientCount() const
{
    return controller.Output() ? controller.Output()->ClientCount() : 0;
}

void WindowHandle::HoldStream(bool blHold)
{
    controller.Stream()->Hold(blHold);
}

bool WindowHandle::SetFaultsActive(bool blActive)
{
    return controller.Stream()->SetFaultsActive(blActive);
}

void WindowHandle::ReportActions()
{
    // A second call would connect every button again and emit each signal twice.
    if (std::exchange(reporting, true))
        return;
    QTableView *ticket = panel.Ticket();
    for (QAbstractButton *button : qAsConst(buttons)) {
        const QString text = button->text();
        // By the time a click is reported, its receivers have run: the keypad
        // has taken or refused the key, and Delete has removed the selected
        // row. What they will do is read when the button goes down.
        auto keyTaken = std::make_shared<bool>(false);
        // These values are shared by the two lambdas below, so that what pressed records is there
        // when clicked reads it; each button has its own set.
        auto selectedRow = std::make_shared<int>(-1);
        auto openBefore = std::make_shared<bool>(false);
        auto rowsBefore = std::make_shared<int>(0);
        connect(button, &QAbstractButton::pressed, this, [this, text, ticket, keyTaken, selectedRow, openBefore, rowsBefore] {
            *keyTaken = KeypadPress(KeypadCount(), text).has_value();
            *openBefore = SaleOpen();
            *rowsBefore = model.RowCount();
            const QModelIndexList rows =
                ticket->selectionModel() ? ticket->selectionModel()->selectedRows(0) : QModelIndexList();
            *selectedRow = rows.isEmpty() ? -1 : rows.first().row();
        });
        // Qt runs directly connected slots in the order they were connected, so this one sees the
        // work only of receivers connected before ReportActions was called.
        connect(button, &QAbstractButton::clicked, this, [this, text, keyTaken, selectedRow, openBefore, rowsBefore] {
            if (IsKeypadKey(text)) {
                if (*keyTaken)
                    emit KeyTaken(text);
            } else if (text == QLatin1String("Clear")) {
                emit ClearPressed();
            } else if (text == QLatin1String("Cancel")) {
                emit CancelPressed(*openBefore && !SaleOpen());
            } else if (text == QLatin1String("Cash")) {
                emit CashPressed(*openBefore && !SaleOpen());
            } else if (text == QLatin1String("Delete")) {
                // Delete without a selected row changes nothing.
                if (*selectedRow >= 0)
                    emit RowDeleted(*selectedRow);
            } else if (!CategoryOf(text).isEmpty()) {
                emit ItemPressed(text, model.RowCount() > *rowsBefore);
            }
            // A category or the info and help buttons change nothing on the
            // stream.
        });
    }
}
