#pragma once

#include <QObject>
#include <QVector>

#include "outputs/StreamSettings.h"

class MqttOutput;
class POSController;
class POSModel;
class StreamTarget;

// A controller and a ticket, with no window, streaming as the settings say,
// and the two sales of the README's stream format rung up on them.
struct EngineTill {
    explicit EngineTill(const StreamSettings &settings);

    // The server's port; 0 when the till does not listen.
    quint16 Port() const;
    const QVector<StreamTarget *> &Targets() const;
    MqttOutput &Mqtt() const;

    // 2 Coffee, Sandwich, Apple Pie, the Sandwich row deleted, paid with 1000.
    void WorkedExample();
    // 3 Tea, cancelled.
    void CancelledSale();

    QObject owner;
    POSController *controller;
    POSModel *model;
};
