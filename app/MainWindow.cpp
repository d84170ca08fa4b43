/*
 * Builds the till's window and joins its parts, then works out from the settings and the
 * controller's output what the top strip, the title and the status text say about the stream. A
 * missing output means that listening was turned off; one that is not listening means that the
 * port could not be opened.
 */
#include "app/MainWindow.h"

#include "app/ConnectPanel.h"
#include "app/MainPanel.h"
#include "app/WindowHandle.h"
#include "pos/POSController.h"
#include "pos/POSModel.h"
#include "pos/TCPOutput.h"

#include <QNetworkInterface>

QString NotListeningReason(quint16 Port, QAbstractSocket::SocketError error, const QString &strError)
{
    const QString port = QStringLiteral("port %1").arg(Port);
    if (error == QAbstractSocket::AddressInUseError)
        return port + QStringLiteral(" is taken");
    return port + QStringLiteral(" cannot be opened (%1)").arg(strError);
}

MainWindow::MainWindow(QWidget *parent)
    : MainWindow(StreamSettings(), nullptr, parent)
{
}

MainWindow::MainWindow(const StreamSettings &stream, StreamLog *openLog, QWidget *parent)
    : QMainWindow(parent)
{
    setFixedSize(Size);
    setContentsMargins(16, 10, 16, 16);
    panel = new MainPanel(this);
    controller = new POSController(this, stream, openLog);
    model = new POSModel(this);
    // Takes references to the other three, so they have to exist by now.
    handle = new WindowHandle(this, *panel, *controller, *model);
    setCentralWidget(panel);
    panel->SetModel(model->GetModel());
    ConnectPanel(controller, panel);
    controller->ConnectModel(model);

    const TCPOutput *output = controller->Output();
    if (output && !output->IsListening()) {
        const QString reason = NotListeningReason(stream.Port, output->ListenError(), output->ListenErrorString());
        panel->ShowNotListening(reason);
        streamStatus = QStringLiteral("stream not listened on: ") + reason;
    } else {
        if (!IsPlainLane(stream))
            panel->ShowStreamAddresses(StreamAddresses(QNetworkInterface::allAddresses(), stream));
        streamStatus = output ? QStringLiteral("stream on TCP port %1").arg(output->ServerPort())
                              : QStringLiteral("stream port not listened on (--no-listen)");
    }
    // Has to follow the address texts above: it puts its words in front of the label's current
    // text, which those calls replace whole.
    if (!stream.faults.rules.isEmpty())
        panel->ShowFaultsOn();
    // Depends on the settings alone, so port 8082 on every address gives "Tilvara (port 8082)"
    // even if opening it failed.
    if (!IsPlainLane(stream))
        setWindowTitle(QStringLiteral("Tilvara (%1)").arg(LaneName(stream)));
}

TillHandle &MainWindow::Handle() const
{
    return *handle;
}

QString MainWindow::StreamStatus() const
{
    return streamStatus;
}

void MainWindow::Shutdown(int msecs)
{
    controller->Shutdown(msecs);
}
