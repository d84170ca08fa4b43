#pragma once

#include <QString>
#include <QVector>

// The till's menu, in the order it is shown. Item names are unique across the
// whole menu and travel unchanged into the ticket and the stream.
struct Commodity
{
    QString name;
    int price;
};

struct Category
{
    QString name;
    QVector<Commodity> items;
};

const QVector<Category> &Catalogue();
