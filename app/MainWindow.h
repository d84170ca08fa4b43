#pragma once

#include <QAbstractSocket>
#include <QMainWindow>
#include <QSize>

#include "outputs/StreamSettings.h"

// What the top strip says where the stream's port could not be listened on.
QString NotListeningReason(quint16 Port, QAbstractSocket::SocketError error, const QString &strError);

class MainPanel;
class POSController;
class POSModel;
class StreamLog;
class TillHandle;

// The till's one fixed-size window: it creates the panel, the controller and
// the model and wires them, then leaves all work to their signals.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    // The window's fixed size, in logical pixels.
    static constexpr QSize Size = QSize(602, 480);

    explicit MainWindow(QWidget *parent = nullptr);
    // A till whose stream goes where the settings say. One that does not
    // listen on port 8081 of every address says where it does, in the top
    // strip and the title, so that two tills side by side can be told apart.
    // A log opened already may be given (StreamFanout).
    explicit MainWindow(const StreamSettings &stream, StreamLog *openLog = nullptr, QWidget *parent = nullptr);

    // The end of the till's stream, once its event loop has ended.
    void Shutdown(int msecs);

    // What drives the till besides the operator does it through this.
    TillHandle &Handle() const;
    // The till's engine, for the outputs that watch it.
    POSController &Controller() const { return *controller; }

    // Where clients reach the stream, in a few words: the port listened on,
    // or why none is.
    QString StreamStatus() const;

private:
    MainPanel *panel;
    POSController *controller;
    POSModel *model;
    TillHandle *handle;
    QString streamStatus;
};
