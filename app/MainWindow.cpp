#include "app/MainWindow.h"

#include "app/ConnectPanel.h"
#include "app/MainPanel.h"
#include "pos/POSController.h"
#include "pos/POSModel.h"
#include "pos/TCPOutput.h"

QString NotListeningReason(quint16 Port, QAbstractSocket::SocketError error, const QString &strError)
{
    const QString port = QStringLiteral("port %1").arg(Port);
    if (error == QAbstractSocket::AddressInUseError)
        return port + QStringLiteral(" is taken");
    return port + QStringLiteral(" cannot be opened (%1)").arg(strError);
}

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

    const TCPOutput *output = controller->Output();
    if (!output->IsListening())
        panel->ShowNotListening(NotListeningReason(StreamPort, output->ListenError(), output->ListenErrorString()));
}

void MainWindow::Shutdown(int msecs)
{
    controller->Shutdown(msecs);
}
