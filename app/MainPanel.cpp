#include "app/MainPanel.h"

#include "app/BgWidget.h"
#include "app/HorizontalGridlineDelegate.h"
#include "app/Version.h"
#include "outputs/StreamPort.h"
#include "panels/ControlPanel.h"
#include "panels/ItemPanel.h"
#include "panels/NumPad.h"
#include "pos/SaleRules.h"
#include "widgets/AboutBox.h"
#include "widgets/ElidingLabel.h"
#include "widgets/HelpLanguage.h"
#include "widgets/HelpWindow.h"
#include "widgets/MouseEventFilter.h"
#include "widgets/TavHelpButton.h"
#include "widgets/TavInfoButton.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostAddress>
#include <QItemSelectionModel>
#include <QLabel>
#include <QNetworkInterface>
#include <QStandardItemModel>
#include <QStringList>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>

QString AddressList(const QList<QHostAddress> &addresses, quint16 Port)
{
    QStringList entries;
    for (const QHostAddress &address : addresses) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        // Only the loopback address itself; the rest of 127/8 is listed.
        if (address == QHostAddress(QHostAddress::LocalHost))
            continue;
        entries << address.toString() + QLatin1Char(':') + QString::number(Port);
    }
    return entries.join(QStringLiteral(", "));
}

namespace {

bool OnEveryAddress(const StreamSettings &stream)
{
    return stream.listenAddress == QHostAddress(QHostAddress::Any)
           || stream.listenAddress == QHostAddress(QHostAddress::AnyIPv4);
}

} // namespace

bool IsPlainLane(const StreamSettings &stream)
{
    return stream.blListen && stream.Port == StreamPort && stream.listenAddress == QHostAddress(QHostAddress::Any);
}

QString StreamAddresses(const QList<QHostAddress> &addresses, const StreamSettings &stream)
{
    if (!stream.blListen)
        return QStringLiteral("not listening");
    if (OnEveryAddress(stream))
        return AddressList(addresses, stream.Port);
    return EndpointText(stream.listenAddress.toString(), stream.Port);
}

QString LaneName(const StreamSettings &stream)
{
    if (!stream.blListen)
        return QStringLiteral("not listening");
    if (OnEveryAddress(stream))
        return QStringLiteral("port %1").arg(stream.Port);
    return EndpointText(stream.listenAddress.toString(), stream.Port);
}

MainPanel::MainPanel(QWidget *parent)
    : QWidget(parent)
{
    InitLayout();
    InitConnections();
}

MainPanel::~MainPanel() = default;

void MainPanel::SetModel(QStandardItemModel *model)
{
    ticketView->setModel(model);
    QHeaderView *header = ticketView->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < model->columnCount(); ++column) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, 55);
    }
    // The line just rung up stays in sight however long the ticket grows. The
    // view lays out new rows later; the scroll range must know them now.
    connect(model, &QAbstractItemModel::rowsInserted, ticketView,
            [this](const QModelIndex &, int, int last) {
                ticketView->doItemsLayout();
                ticketView->scrollTo(ticketView->model()->index(last, 0));
            });
}

void MainPanel::ShowMessage(const QString &strMessage)
{
    // One pass over the template: the message itself is never scanned for
    // place markers, so a "%2" typed into it stays as it is.
    messageArea->setText(QStringLiteral("<p style=\"line-height: %1px\">%2</p>")
                             .arg(QString::number(20), strMessage));
}

void MainPanel::ClearCount()
{
    numPad->Reset();
}

void MainPanel::ShowStreamAddresses(const QString &strAddresses)
{
    addressLabel->setText(QStringLiteral("IP address: ") + strAddresses);
}

void MainPanel::ShowFaultsOn()
{
    addressLabel->setText(QStringLiteral("Faults on \u00b7 ") + addressLabel->text());
}

void MainPanel::ShowNotListening(const QString &strReason)
{
    addressLabel->setText(QStringLiteral("IP address: %1, no client can connect").arg(strReason));
}

void MainPanel::InitLayout()
{
    auto *outer = new QVBoxLayout(this);
    auto *columns = new QHBoxLayout;
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(8);
    outer->addItem(InitTopBar());
    outer->addStretch(1);
    outer->addLayout(columns);
    columns->addItem(InitLeftPanel());
    columns->addItem(InitRightPanel());
}

QLayoutItem *MainPanel::InitTopBar()
{
    auto *bar = new QHBoxLayout;
    addressLabel = new ElidingLabel(this);
    auto *infoButton = new TavInfoButton(this);
    auto *helpButton = new TavHelpButton(this);

    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(14);
    bar->addSpacing(9);
    bar->addWidget(addressLabel);
    bar->addStretch(1);
    bar->addWidget(infoButton);
    bar->addWidget(helpButton);

    // Read once: the label is not refreshed when the interfaces change.
    addressLabel->setFixedHeight(20);
    addressLabel->setText(QStringLiteral("IP address: ") + AddressList(QNetworkInterface::allAddresses()));

    connect(helpButton, &QAbstractButton::clicked, this, &MainPanel::ShowHelp);
    connect(infoButton, &QAbstractButton::clicked, this, &MainPanel::ShowAbout);
    return bar;
}

QLayoutItem *MainPanel::InitLeftPanel()
{
    auto *column = new QVBoxLayout;
    auto *background = new BgWidget(this);
    auto *backgroundLayout = new QVBoxLayout(background);
    column->setContentsMargins(0, 0, 0, 0);
    background->setStyleSheet(QStringLiteral("BgWidget{ background-color: #E3E6E8; }"));
    backgroundLayout->setContentsMargins(8, 10, 8, 8);
    backgroundLayout->setSpacing(4);

    ticketView = new QTableView(background);
    ticketView->setSelectionMode(QAbstractItemView::SingleSelection);
    ticketView->setSelectionBehavior(QAbstractItemView::SelectRows);
    ticketView->verticalHeader()->hide();
    ticketView->verticalHeader()->setDefaultSectionSize(24);
    ticketView->horizontalHeader()->setFixedHeight(28);
    ticketView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Rows are chosen with the mouse only; the keyboard never reaches the ticket.
    ticketView->setFocusPolicy(Qt::NoFocus);
    // The ticket is the model's record of the sale: the operator changes it
    // through the keypad and the buttons only, never by typing into a cell.
    ticketView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ticketView->setShowGrid(false);
    ticketView->setItemDelegate(new HorizontalGridlineDelegate(
        ticketView, [](const QModelIndex &) { return QPen(QColor(QStringLiteral("#CCCCCC")), 1); }));

    numDisplay = new QLabel(background);
    numDisplay->setObjectName(QStringLiteral("NumDisplay"));
    numDisplay->setContentsMargins(12, 0, 12, 0);
    numDisplay->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    messageArea = new QTextEdit(this);
    messageArea->setReadOnly(true);
    messageArea->setAcceptRichText(true);
    // On the text edit itself, not its viewport.
    messageArea->installEventFilter(new MouseEventFilter(this));

    numPad = new NumPad(this);
    controlPanel = new ControlPanel(this);

    column->setSpacing(6);
    column->addWidget(background);
    column->addWidget(messageArea);
    column->addWidget(numPad);
    column->addWidget(controlPanel);
    backgroundLayout->addWidget(ticketView);
    backgroundLayout->addWidget(numDisplay);

    background->setFixedWidth(308);
    ticketView->setFixedSize(292, 127);
    numDisplay->setFixedSize(292, 40);
    messageArea->setFixedSize(308, 73);
    numPad->setFixedWidth(308);
    controlPanel->setFixedWidth(308);
    return column;
}

QLayoutItem *MainPanel::InitRightPanel()
{
    itemPanel = new ItemPanel(this);
    return new QWidgetItem(itemPanel);
}

void MainPanel::InitConnections()
{
    connect(controlPanel, &ControlPanel::ClearClicked, numPad, &NumPad::Reset);
    connect(controlPanel, &ControlPanel::CancelClicked, this, &MainPanel::CancelClicked);
    connect(controlPanel, &ControlPanel::CashClicked, this, [this] { emit CashClicked(numPad->GetCount()); });
    connect(controlPanel, &ControlPanel::DeleteClicked, this,
            [this] {
                // Before a model is set the view has no selection model; nothing is selected then.
                QItemSelectionModel *selection = ticketView->selectionModel();
                emit DeleteItem(selection ? selection->selectedRows(0) : QModelIndexList());
                // Each Delete takes a row the operator chose: the view would
                // otherwise carry the choice on to the row that moved up.
                if (selection)
                    selection->clear();
            });
    connect(itemPanel, &ItemPanel::CommdityClicked, this, [this](const QString &strName, int Price) {
        const qulonglong quantity = QuantityOf(numPad->GetCount());
        // Cleared first, so the receivers of Item already see an empty keypad.
        numPad->Reset();
        emit Item(quantity, strName, Price);
    });
    connect(numPad, &NumPad::Updated, this, [this](qulonglong Count) {
        if (Count == 0)
            numDisplay->clear();
        else
            numDisplay->setText(QString::number(Count));
    });
}

void MainPanel::ShowHelp()
{
    if (helpWindow) {
        // It may be open behind the till, or minimised.
        helpWindow->setWindowState(helpWindow->windowState() & ~Qt::WindowMinimized);
        helpWindow->show();
        helpWindow->raise();
        helpWindow->activateWindow();
        return;
    }
    const QString title = QObject::tr("Help");
    const QString dirPath = QCoreApplication::applicationDirPath() + QStringLiteral("/help/") + HelpLanguage();
    helpWindow = new HelpWindow(title, dirPath, QStringLiteral("tilvara.html"));
    helpWindow->show();
}

void MainPanel::ShowAbout()
{
    ShowAboutBox(this, QStringLiteral("Tilvara"), QString::fromLatin1(TillVersion), QStringLiteral("2018"));
}
