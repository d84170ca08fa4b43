#pragma once

#include <QObject>
#include <QString>
#include <QVector>

// The till as whatever drives it sees it: the operator's requests, the state
// of the sale that a driver may read, and the operator's actions as they
// happen, for a recording. The window gives one that presses its real
// buttons, so that a driven sale is a sale by hand; nothing here assumes a
// window.
class TillHandle : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // The requests. Each returns whether the till took it: a key the keypad
    // refused, a row the ticket does not have, a cancel or a cash that
    // changed no sale return false.
    virtual bool PressKey(const QString &strKey) = 0; // "0" to "9", "00", "<-"
    virtual bool Clear() = 0;
    // Rings up an item by its name, choosing its category first.
    virtual bool RingUp(const QString &strItem) = 0;
    // Selects ticket row Row (from 0) alone and presses Delete.
    virtual bool Delete(int Row) = 0;
    virtual bool Cancel() = 0;
    // Cash: pays what the keypad holds, or exactly the total.
    virtual bool Cash() = 0;

    // What the till holds now.
    virtual qulonglong KeypadCount() const = 0;
    // Each ticket row's total, top to bottom.
    virtual QVector<qulonglong> LineTotals() const = 0;
    virtual qulonglong Total() const = 0;
    virtual bool SaleOpen() const = 0;
    // Whether clients can reach the stream's server, and how many have.
    virtual bool Serving() const = 0;
    virtual int ClientCount() const = 0;

    // While held, the stream's texts are joined and leave as one write when
    // the hold ends.
    virtual void HoldStream(bool blHold) = 0;
    // Faults put on the stream on purpose (--faults) switched off and on;
    // false when the till puts none on it.
    virtual bool SetFaultsActive(bool blActive) = 0;

    // From now on, the signals below report what is done on the till, by the
    // operator or by a driver. Until asked, a handle pays nothing for them.
    virtual void ReportActions() = 0;

Q_SIGNALS:
    // A keypad key that the keypad took.
    void KeyTaken(QString strKey);
    void ClearPressed();
    // blTaken: the till did what was pressed; a press it refused (an item
    // past the total's limit, a short cash, a cancel or a cash with no sale
    // open) is reported too, as the operator did press it.
    void ItemPressed(QString strItem, bool blTaken);
    // Delete pressed with ticket row Row (from 0) selected.
    void RowDeleted(int Row);
    void CancelPressed(bool blTaken);
    void CashPressed(bool blTaken);
};
