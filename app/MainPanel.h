#pragma once

#include <QModelIndexList>
#include <QPointer>
#include <QWidget>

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
QString AddressList(const QList<QHostAddress> &addresses);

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
    // Where the stream cannot be served, the top strip says so instead of
    // listing addresses that no client could reach.
    void ShowNotListening(const QString &strReason);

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
