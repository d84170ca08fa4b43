#pragma once

#include <QWidget>

// The till's menu: three category buttons above a page of item buttons. A
// click on an item reports its name and unit price; nothing else happens here.
class ItemPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ItemPanel(QWidget *parent = nullptr);

    // The first name of the menu (Catalogue()) whose label does not fit its
    // button at the till's font and look, as "FILE:LINE: reason"; empty when
    // every one fits. The application's look must be installed.
    static QString LabelMisfit();

Q_SIGNALS:
    void CommdityClicked(QString strName, int Price);
};
