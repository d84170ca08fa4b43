/*
 * Lays four buttons out in a row and ties each one's click directly to a signal of the panel.
 * Nothing is remembered between clicks, so the owner has to check whether an action makes sense at
 * that moment.
 */
#include "panels/ControlPanel.h"

#include "widgets/TavButton.h"

#include <QHBoxLayout>

ControlPanel::ControlPanel(QWidget *parent)
    : QWidget(parent)
{
    auto *deleteButton = new TavButton(QStringLiteral("Delete"), this);
    auto *clearButton = new TavButton(QStringLiteral("Clear"), this);
    auto *cancelButton = new TavButton(QStringLiteral("Cancel"), this);
    auto *cashButton = new TavButton(QStringLiteral("Cash"), this);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // The list gives the order from left to right. Four widths of 74 and three gaps of 4 make 308
    // pixels.
    for (TavButton *button : {deleteButton, clearButton, cancelButton, cashButton}) {
        layout->addWidget(button);
        // Set after the button's own fixed height of 28, so this decides.
        button->setFixedSize(74, 28);
    }

    connect(deleteButton, &QAbstractButton::clicked, this, &ControlPanel::DeleteClicked);
    connect(clearButton, &QAbstractButton::clicked, this, &ControlPanel::ClearClicked);
    connect(cancelButton, &QAbstractButton::clicked, this, &ControlPanel::CancelClicked);
    connect(cashButton, &QAbstractButton::clicked, this, &ControlPanel::CashClicked);
}
