#pragma once

#include "drive/TillHandle.h"
#include "outputs/StreamSettings.h"

class POSController;
class POSModel;
class StreamLog;

// One till with no window: the engine and a keypad's count, taking the
// requests as the window's buttons hand them on, so that the same requests
// give the same stream. The keypad, the quantity and the pay follow the
// rules of pos/SaleRules, which the window's keypad and panel ask too.
class LaneHandle : public TillHandle
{
public:
    LaneHandle(QObject *parent, const StreamSettings &settings, StreamLog *openLog);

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

    // The lane's engine, for the outputs that watch it.
    POSController &Controller() const { return *controller; }

private:
    POSController *controller;
    POSModel *model;
    qulonglong count = 0;
    bool reporting = false;
};
