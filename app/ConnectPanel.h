#pragma once

class MainPanel;
class POSController;

// Every connection between the face of the till and its engine, in one place:
// the panel's four requests go to the controller's handlers, and the
// controller's status text and end of sale come back to the panel.
void ConnectPanel(POSController *controller, MainPanel *panel);
