#include "app/MainWindow.h"

#include "app/ConnectPanel.h"
#include "app/MainPanel.h"
#include "pos/POSController.h"
#include "pos/POSModel.h"

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setFixedSize(602, 480);
    setContentsMargins(16, 10, 16, 16);
    panel = new MainPanel(this);
    controller = new POSController(this);
    model = new POSModel(this);
    setCentralWidget(panel);
    panel->SetModel(model->GetModel());
    ConnectPanel(controller, panel);
    controller->ConnectModel(model);
}

void MainWindow::Shutdown(int msecs)
{
    controller->Shutdown(msecs);
}
