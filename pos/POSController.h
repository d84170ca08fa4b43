#pragma once

#include <QModelIndexList>
#include <QObject>
#include <QString>
#include <QVector>

#include "pos/StreamPort.h"

class MainPanel;
class POSModel;
class QState;
class QStateMachine;
class TCPOutput;

// The hub of a sale: a two-state machine (Idle, InTransaction) decides which
// of the panel's requests count, and in which order the ticket, the message
// area and the transaction stream react.
class POSController : public QObject
{
    Q_OBJECT
public:
    // The till always streams on 8081; another port is only for tests, where
    // 0 picks a free one.
    explicit POSController(QObject *parent, quint16 port = StreamPort);

    void ConnectPanel(MainPanel *panel);
    void ConnectModel(POSModel *model);

Q_SIGNALS:
    void Item(qulonglong Qty, QString strName, int Price);
    void DeletedItem(qulonglong Qty, QString strName, int Price);
    void DeleteItem(QModelIndexList);
    void Canceled();
    void Completed(qulonglong Cash);
    void UpdateMessage(QString strMessage);

private:
    bool InTransaction() const;
    qulonglong Total() const;

    struct PendingItemLine {
        qulonglong Qty;
        QString strName;
        int Price;
    };
    void QueueItemLine(qulonglong Qty, const QString &strName, int Price);
    void FlushItemLines();

    void SendStartLine();
    void SendCancelLine();
    void SendTotals(qulonglong Cash);
    void SendItemLine(qulonglong Qty, const QString &strName, int Price);
    void SendDeleteLine(qulonglong Qty, const QString &strName, int Price);

    MainPanel *panel = nullptr;
    POSModel *model = nullptr;
    QStateMachine *machine;
    QState *idle;
    QState *inTransaction;
    TCPOutput *output = nullptr;
    QVector<PendingItemLine> pendingItemLines;
};
