/*
 * Holds the menu in use, which is the built-in one until InstallCatalogue replaces it, together
 * with the source it came from. Lookups, the closest-name search and the three written forms all
 * read it through Catalogue(), so they follow an install at once. CatalogueId is a hash of the
 * plain form that MenuFileText writes.
 */
#include "pos/Catalogue.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>

const QVector<Category> &BuiltInCatalogue()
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

namespace {

// Starts as a copy of the built-in menu, so Catalogue() has content before any install and an
// install leaves BuiltInCatalogue() untouched.
QVector<Category> &Installed()
{
    static QVector<Category> catalogue = BuiltInCatalogue();
    return catalogue;
}

QString &InstalledSource()
{
    static QString source;
    return source;
}

} // namespace

const QVector<Category> &Catalogue()
{
    return Installed();
}

// Replaces the menu in place: a reference from Catalogue() now shows the new one, but a pointer
// from FindCommodity must not be kept across this call.
void InstallCatalogue(const QVector<Category> &menu, const QString &strSource)
{
    Installed() = menu;
    InstalledSource() = strSource;
}

const QString &CatalogueSource()
{
    return InstalledSource();
}

// The first 12 hex digits of a SHA-256. Names, prices and order count towards it; the source does
// not.
QString CatalogueId()
{
    // The plain form holds exactly what makes two menus the same.
    return QString::fromLatin1(
        QCryptographicHash::hash(MenuFileText().toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
}

// Letter case is ignored, so "tea" finds "Tea". The first match in menu order wins, and nullptr
// means there is none.
const Commodity *FindCommodity(const QString &strName)
{
    for (const Category &category : Catalogue()) {
        for (const Commodity &item : category.items) {
            if (item.name.compare(strName, Qt::CaseInsensitive) == 0)
                return &item;
        }
    }
    return nullptr;
}

namespace {

// Letters to insert, remove or change to turn one text into the other.
int EditDistance(const QString &a, const QString &b)
{
    // One row is enough: after i letters of a, row[j] is the distance from those to the first j
    // letters of b. For "te" and "tea" it goes 0 1 2 3, then 1 0 1 2, then 2 1 0 1, and the answer
    // is 1.
    QVector<int> row(b.size() + 1);
    for (int j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (int i = 1; i <= a.size(); ++i) {
        int diagonal = row[0];
        row[0] = i;
        for (int j = 1; j <= b.size(); ++j) {
            // Saved before it is overwritten, as the next column needs it as its diagonal.
            const int above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

} // namespace

// Some name comes back however far off it is, unless the menu has no items; then the result is
// empty.
QString ClosestCommodity(const QString &strName)
{
    QString closest;
    int best = std::numeric_limits<int>::max();
    for (const Category &category : Catalogue()) {
        for (const Commodity &item : category.items) {
            const int distance = EditDistance(item.name.toLower(), strName.toLower());
            // Strictly less, so the earlier item wins a tie.
            if (distance < best) {
                best = distance;
                closest = item.name;
            }
        }
    }
    return closest;
}

// Names are padded to 20 characters to line the prices up; a longer name is not cut and pushes its
// price to the right. A blank line separates categories.
QString MenuText()
{
    QString text;
    for (const Category &category : Catalogue()) {
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + category.name + QLatin1Char('\n');
        for (const Commodity &item : category.items)
            // One pass, so that a "%2" inside a name is never taken for a marker.
            text += QStringLiteral("  %1 $%2\n").arg(item.name.leftJustified(20), QString::number(item.price));
    }
    return text;
}

QByteArray MenuJson()
{
    QJsonArray categories;
    for (const Category &category : Catalogue()) {
        QJsonArray items;
        for (const Commodity &item : category.items)
            items.append(QJsonObject{{QStringLiteral("name"), item.name}, {QStringLiteral("price"), item.price}});
        categories.append(QJsonObject{{QStringLiteral("name"), category.name}, {QStringLiteral("items"), items}});
    }
    // Compact form has no line breaks of its own, so the menu is one line. QJsonObject sorts its
    // keys, which puts "items" before "name".
    return QJsonDocument(QJsonObject{{QStringLiteral("categories"), categories}}).toJson(QJsonDocument::Compact) + '\n';
}

// Categories start at the margin and items are indented, as in "  Tea = 5". CatalogueId hashes
// this text, so a change to the layout changes the id of every menu.
QString MenuFileText()
{
    QString text;
    for (const Category &category : Catalogue()) {
        text += category.name + QLatin1Char('\n');
        for (const Commodity &item : category.items)
            text += QStringLiteral("  ") + item.name + QStringLiteral(" = ") + QString::number(item.price) + QLatin1Char('\n');
    }
    return text;
}
