#pragma once

#include <QWidget>

// The till's menu: three category buttons above a page of item buttons. A
// click on an item reports its name and unit price; nothing else happens here.
class ItemPanel : public QWidget
{
    Q_OBJECT
public:
    explicit ItemPanel(QWidget *parent = nullptr);

Q_SIGNALS:
    void CommdityClicked(QString strName, int Price);
};
