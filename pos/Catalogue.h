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

// The item of this name, matched regardless of case; nullptr for none.
const Commodity *FindCommodity(const QString &strName);
// The item whose name is closest to strName (fewest letters to change).
QString ClosestCommodity(const QString &strName);

// The menu as text, a category a paragraph with its items and prices, and
// as JSON: {"categories": [{"name", "items": [{"name", "price"}]}]}.
QString MenuText();
QByteArray MenuJson();
