#pragma once

#include <QString>
#include <QVector>

// The till's menu, in the order it is shown. Item names are unique across the
// whole menu and travel unchanged into the ticket and the stream.
struct Commodity
{
    QString name;
    int price;
    // Where a menu file gives it, for its refusal; 0 on the built-in menu.
    int line = 0;
};

struct Category
{
    QString name;
    QVector<Commodity> items;
    int line = 0;
};

// The room the window has for a menu: category buttons across the row, item
// buttons on a page.
constexpr int MaxCategories = 3;
constexpr int MaxCategoryItems = 6;
constexpr int MaxPrice = 1000000000;

// The menu the till has always had.
const QVector<Category> &BuiltInCatalogue();
// The till's menu: the built-in one, or the one installed.
const QVector<Category> &Catalogue();
// Makes menu the till's for every reader from now on; done once at start,
// before anything shows or reads it. strSource is the file it came from.
void InstallCatalogue(const QVector<Category> &menu, const QString &strSource);
// The file the menu came from; empty for the built-in menu.
const QString &CatalogueSource();
// A short name for the menu's content: the same categories, items, prices
// and order, written in either form, give the same name.
QString CatalogueId();

// The item of this name, matched regardless of case; nullptr for none.
const Commodity *FindCommodity(const QString &strName);
// The item whose name is closest to strName (fewest letters to change).
QString ClosestCommodity(const QString &strName);

// The menu as text, a category a paragraph with its items and prices, and
// as JSON: {"categories": [{"name", "items": [{"name", "price"}]}]}.
QString MenuText();
QByteArray MenuJson();
// The plain form that --menu-file reads: a category's name on a line of its
// own, then its items indented, "  Item = price".
QString MenuFileText();
