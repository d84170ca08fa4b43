/*
 * Holds a fixed menu of three categories with six items each and hands it out by reference, so
 * that callers read one shared list.
 */
#include "panels/Catalogue.h"

// The table is built on the first call and lives until the program ends, so the reference stays
// valid after the return. Prices are whole numbers.
const QVector<Category> &Catalogue()
{
    // The names are kept exactly as the menu has always spelled them.
    static const QVector<Category> catalogue = {
        {QStringLiteral("Lunch"),
         {{QStringLiteral("Sandwich"), 8},
          {QStringLiteral("Hamberger"), 10},
          {QStringLiteral("Pizza"), 6},
          {QStringLiteral("Pasta"), 15},
          {QStringLiteral("Steak"), 22},
          {QStringLiteral("Fried Chicken"), 6}}},
        {QStringLiteral("Drinks"),
         {{QStringLiteral("Coke"), 1},
          {QStringLiteral("Sprite"), 2},
          {QStringLiteral("Tea"), 5},
          {QStringLiteral("Water"), 3},
          {QStringLiteral("Beer"), 6},
          {QStringLiteral("Coffee"), 5}}},
        {QStringLiteral("Others"),
         {{QStringLiteral("Cheese Cake"), 10},
          {QStringLiteral("Tiramisu"), 15},
          {QStringLiteral("Carrot Cake"), 23},
          {QStringLiteral("Apple Pie"), 90},
          {QStringLiteral("Chocolate Brownie"), 80},
          {QStringLiteral("Sundae"), 12}}},
    };
    return catalogue;
}
