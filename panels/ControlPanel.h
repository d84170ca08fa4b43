#pragma once

#include <QWidget>

// The Delete / Clear / Cancel / Cash row. It decides nothing: every click is
// passed on as a signal, and the main panel gives it its meaning.
class ControlPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ControlPanel(QWidget *parent = nullptr);

Q_SIGNALS:
    void DeleteClicked();
    void ClearClicked();
    void CancelClicked();
    void CashClicked();
};
