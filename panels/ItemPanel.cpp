#include "panels/ItemPanel.h"

#include "widgets/TavButton.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVector>

namespace {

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

} // namespace

ItemPanel::ItemPanel(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    auto *categoryRow = new QHBoxLayout;
    auto *pages = new QStackedLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    layout->addLayout(categoryRow, 0);
    layout->addLayout(pages, 1);

    // The names travel unchanged into the ticket and the stream, so they are
    // kept exactly as the menu has always spelled them.
    const QVector<Category> catalogue = {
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

    categoryRow->setSpacing(4);
    for (const Category &category : catalogue) {
        auto *categoryButton = new TavButton(category.name, this);
        auto *page = new QWidget(this);
        auto *grid = new QGridLayout(page);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(4);
        grid->setVerticalSpacing(4);

        categoryButton->setFixedSize(82, 40);
        categoryRow->addWidget(categoryButton);
        pages->addWidget(page);
        connect(categoryButton, &QAbstractButton::clicked, pages,
                [pages, page] { pages->setCurrentWidget(page); });

        for (const Commodity &item : category.items) {
            auto *itemButton = new TavButton(item.name, page);
            const int n = grid->count();
            itemButton->setFixedSize(125, 121);
            grid->addWidget(itemButton, n / 2, n % 2);
            connect(itemButton, &QAbstractButton::clicked, this,
                    [this, name = item.name, price = item.price] { emit CommdityClicked(name, price); });
        }
    }

    setFixedSize(254, 418);
}
