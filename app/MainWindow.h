#pragma once

#include <QAbstractSocket>
#include <QMainWindow>

// What the top strip says where the stream's port could not be listened on.
QString NotListeningReason(quint16 Port, QAbstractSocket::SocketError error, const QString &strError);

class MainPanel;
class POSController;
class POSModel;

// The till's one fixed-size window: it creates the panel, the controller and
// the model and wires them, then leaves all work to their signals.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // The end of the till's stream, once its event loop has ended.
    void Shutdown(int msecs);

private:
    MainPanel *panel;
    POSController *controller;
    POSModel *model;
};
