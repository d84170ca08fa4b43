#include "app/MainWindow.h"

#include "app/ConnectPanel.h"
#include "app/MainPanel.h"
#include "pos/POSController.h"
#include "pos/POSModel.h"

#include <QNetworkInterface>

MainWindow::MainWindow(QWidget *parent)
    : MainWindow(StreamSettings(), parent)
{
}

MainWindow::MainWindow(const StreamSettings &stream, QWidget *parent)
    : QMainWindow(parent)
{
    setFixedSize(602, 480);
    setContentsMargins(16, 10, 16, 16);
    panel = new MainPanel(this);
    controller = new POSController(this, stream);
    model = new POSModel(this);
    setCentralWidget(panel);
    panel->SetModel(model->GetModel());
    ConnectPanel(controller, panel);
    controller->ConnectModel(model);
    if (!IsPlainLane(stream)) {
        panel->ShowStreamAddresses(StreamAddresses(QNetworkInterface::allAddresses(), stream));
        setWindowTitle(QStringLiteral("Tilvara (%1)").arg(LaneName(stream)));
    }
}

void MainWindow::Shutdown(int msecs)
{
    controller->Shutdown(msecs);
}
