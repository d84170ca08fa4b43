#pragma once

#include "drive/TillHandle.h"

#include <QHash>
#include <QPointer>

class MainPanel;
class POSController;
class POSModel;
class QAbstractButton;

// The window's handle for whatever drives it: each request clicks the real
// buttons and selects ticket rows as the operator's mouse would, so that the
// panel, the controller, the message area and the stream react exactly as
// they do to a person; the state is read from the keypad, the ticket and the
// controller.
class WindowHandle : public TillHandle
{
public:
    WindowHandle(QObject *parent, MainPanel &panel, POSController &controller, POSModel &model);

    bool PressKey(const QString &strKey) override;
    bool Clear() override;
    bool RingUp(const QString &strItem) override;
    bool Delete(int Row) override;
    bool Cancel() override;
    bool Cash() override;

    qulonglong KeypadCount() const override;
    QVector<qulonglong> LineTotals() const override;
    qulonglong Total() const override;
    bool SaleOpen() const override;
    bool Serving() const override;
    int ClientCount() const override;

    void HoldStream(bool blHold) override;
    bool SetFaultsActive(bool blActive) override;
    void ReportActions() override;

private:
    // Clicks the button with this text; false when there is none.
    bool Click(const QString &strText);
    // Ends a sale: pressed with a sale open, none open after.
    bool EndsSale(const QString &strButton);

    MainPanel &panel;
    POSController &controller;
    POSModel &model;
    QHash<QString, QPointer<QAbstractButton>> buttons;
    bool reporting = false;
};
