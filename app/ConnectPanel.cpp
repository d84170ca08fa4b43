/*
 * Joins the two objects through Qt signals alone and keeps no state; Qt drops the connections when
 * either object is destroyed.
 */
#include "app/ConnectPanel.h"

#include "app/MainPanel.h"
#include "pos/POSController.h"

void ConnectPanel(POSController *controller, MainPanel *panel)
{
    // Call once per pair: these connects don't refuse duplicates, so after a second call one
    // CashClicked would run Pay twice.
    QObject::connect(panel, &MainPanel::Item, controller, &POSController::RingUp);
    QObject::connect(panel, &MainPanel::DeleteItem, controller, &POSController::Delete);
    QObject::connect(panel, &MainPanel::CancelClicked, controller, &POSController::Cancel);
    QObject::connect(panel, &MainPanel::CashClicked, controller, &POSController::Pay);
    QObject::connect(controller, &POSController::UpdateMessage, panel, &MainPanel::ShowMessage);
    QObject::connect(controller, &POSController::IdleEntered, panel, &MainPanel::ClearCount);
}
