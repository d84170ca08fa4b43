#pragma once

#include <QModelIndexList>
#include <QPointer>
#include <QWidget>

#include "outputs/StreamSettings.h"

class QHostAddress;
class QLabel;
class QLayoutItem;
class QStandardItemModel;
class QTableView;
class QTextEdit;
class ControlPanel;
class ElidingLabel;
class HelpWindow;
class ItemPanel;
class NumPad;

// The top strip's address list: every IPv4 address but 127.0.0.1, in the given
// order, each with the port that the transaction stream listens on.
QString AddressList(const QList<QHostAddress> &addresses, quint16 Port = StreamPort);

// Whether the till listens where the plain till does: port 8081, every address.
bool IsPlainLane(const StreamSettings &stream);
// What the top strip lists for a till set up so: the address list with the
// port it listens on, only the address it listens on, or that it does not.
QString StreamAddresses(const QList<QHostAddress> &addresses, const StreamSettings &stream);
// Short, for the title: "port 8082", "127.0.0.1:8082" or "not listening".
QString LaneName(const StreamSettings &stream);

// The whole face of the till. It turns the input panels' clicks into the four
// sale-level signals and keeps no sale state of its own.
class MainPanel : public QWidget
{
    Q_OBJECT
public:
    explicit MainPanel(QWidget *parent = nullptr);
    ~MainPanel() override;

    void SetModel(QStandardItemModel *model);
    void ShowMessage(const QString &strMessage);
    void ClearCount();
    // Replaces the top strip's address list.
    void ShowStreamAddresses(const QString &strAddresses);
    // In front, where eliding a long address list cannot hide it: a till
    // that puts faults on its stream is not to be taken for a clean one.
    void ShowFaultsOn();
    // Where the stream cannot be served, the top strip says so instead of
    // listing addresses that no client could reach.
    void ShowNotListening(const QString &strReason);

    // For the window's handle (WindowHandle), which drives and reads them.
    NumPad *Keypad() const { return numPad; }
    QTableView *Ticket() const { return ticketView; }

Q_SIGNALS:
    void Item(qulonglong Quantity, QString strName, int Price);
    void CancelClicked();
    void CashClicked(qulonglong Cash);
    void DeleteItem(QModelIndexList);

private:
    void InitLayout();
    QLayoutItem *InitTopBar();
    QLayoutItem *InitLeftPanel();
    QLayoutItem *InitRightPanel();
    void InitConnections();
    void ShowHelp();
    void ShowAbout();

    ElidingLabel *addressLabel = nullptr;
    ItemPanel *itemPanel = nullptr;
    QTableView *ticketView = nullptr;
    QLabel *numDisplay = nullptr;
    QTextEdit *messageArea = nullptr;
    NumPad *numPad = nullptr;
    ControlPanel *controlPanel = nullptr;
    QPointer<HelpWindow> helpWindow;
};
