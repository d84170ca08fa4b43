/*
 * Builds a controller and a model, connects them, and gives tests short ways to the controller's
 * outputs. Two scripted sales run through the controller: WorkedExample ends with a payment,
 * CancelledSale with a cancel.
 */
#include "tests/shared/EngineTill.h"

#include "pos/POSController.h"
#include "pos/POSModel.h"
#include "pos/StreamFanout.h"
#include "pos/TCPOutput.h"
#include "tests/shared/TestFormat.h"

#include <QStandardItemModel>

EngineTill::EngineTill(const StreamSettings &settings)
    : controller(new POSController(&owner, WithTestFormat(settings)))
    , model(new POSModel(&owner))
{
    controller->ConnectModel(model);
}

quint16 EngineTill::Port() const
{
    // Port 0 means that the controller has no output.
    return controller->Output() ? controller->Output()->ServerPort() : 0;
}

const QVector<StreamTarget *> &EngineTill::Targets() const
{
    return controller->Stream()->Targets();
}

MqttOutput &EngineTill::Mqtt() const
{
    // Needs a stream with an MQTT output, as the pointer is dereferenced unchecked.
    return *controller->Stream()->Mqtt();
}

void EngineTill::WorkedExample()
{
    controller->RingUp(2, QStringLiteral("Coffee"), 5);
    controller->RingUp(1, QStringLiteral("Sandwich"), 8);
    controller->RingUp(1, QStringLiteral("Apple Pie"), 90);
    // Rows count from zero, so this names the model's second row.
    controller->Delete({model->GetModel()->index(1, 0)});
    controller->Pay(1000);
}

void EngineTill::CancelledSale()
{
    controller->RingUp(3, QStringLiteral("Tea"), 5);
    controller->Cancel();
}
