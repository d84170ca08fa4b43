#pragma once

#include <QModelIndexList>
#include <QObject>
#include <QVector>
#include <QString>

#include "outputs/StreamPort.h"
#include "outputs/StreamSettings.h"
#include "outputs/StreamFormat.h"

class POSModel;
class SaleEvents;
class StreamFanout;
class StreamLog;
class TCPOutput;

// The hub of a sale. It decides which of the operator's requests count and in
// which order the stream, the ticket, the message area and the keypad react.
// Each request has one handler, and each handler's body is that order: the
// stream first, then the model (whose status text reaches the message area
// through UpdateMessage), then the keypad (IdleEntered).
class POSController : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, InTransaction };

    // The till streams on 8081 unless told otherwise; 0 picks a free port.
    explicit POSController(QObject *parent, quint16 Port = StreamPort);
    // The stream goes where the settings say; a log opened already may be
    // given (StreamFanout).
    POSController(QObject *parent, const StreamSettings &settings, StreamLog *openLog = nullptr);

    // The ticket that the handlers ring up on; set once, before any request.
    void ConnectModel(POSModel *model);

    // The operator's four requests; each returns whether it was taken (an
    // item that would overflow the totals, no such row, no sale open, cash
    // short of the total are not).
    bool RingUp(qulonglong Qty, const QString &strName, int Price);
    bool Delete(const QModelIndexList &indexes);
    bool Cancel();
    bool Pay(qulonglong Cash);

    State CurrentState() const;
    // The listening server; nullptr when the till only sends out.
    TCPOutput *Output() const;
    StreamFanout *Stream() const;
    // The ticket given to ConnectModel.
    POSModel *Model() const;
    // The lane's sale events, made by ConnectModel: every output that carries
    // them takes them from here, so that all carry the same numbers.
    SaleEvents *Events() const;

    // The end of the till: an open sale is voided on the stream, then every
    // client gets what is still queued for it, waiting at most msecs.
    void Shutdown(int msecs);
    // The same for a store's lanes at once, their clients all waited for
    // together within the one bound.
    static void Shutdown(const QVector<POSController *> &lanes, int msecs);

Q_SIGNALS:
    // What happened, for whoever watches; the handlers cause every effect
    // themselves, so nothing needs to be connected to these.
    void Item(qulonglong Qty, QString strName, int Price);
    // Writes a delete line when emitted; nothing in the till emits it.
    void DeletedItem(qulonglong Qty, QString strName, int Price);
    void DeleteItem(QModelIndexList);
    // A sale cancelled, or voided by the till's end.
    void Canceled();
    void Completed(qulonglong Cash);
    // The model's status text, for the message area.
    void UpdateMessage(QString strMessage);
    // Entered Idle: once when the event loop first runs, then at the end of
    // every sale. The keypad is cleared on it.
    void IdleEntered();

private:
    // The texts, built-in or from the format; Row counts from 1.
    QString StartText() const;
    QString ItemText(const QString &strName, qulonglong Qty, int Price, int Row) const;
    QString DeleteText(const QString &strName, qulonglong Qty, int Price, int Row) const;
    QString CancelText(qulonglong Total) const;
    QString TotalsText(qulonglong Total, qulonglong Cash) const;
    QString Formatted(StreamFormat::Text text, StreamFormat::Values values) const;

    // An empty text (a format may have one) sends nothing.
    void Send(const QString &strText);
    void EnterIdle();

    POSModel *model = nullptr;
    SaleEvents *events = nullptr;
    StreamFanout *stream = nullptr;
    std::shared_ptr<const StreamFormat> format;
    // This lane's sales so far, the open one included.
    qulonglong sale = 0;
    int lane = 1;
    State state = State::Idle;
};
