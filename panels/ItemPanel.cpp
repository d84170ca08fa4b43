#include "panels/ItemPanel.h"

#include "pos/Catalogue.h"
#include "widgets/TavButton.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QStackedLayout>
#include <QVBoxLayout>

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

    categoryRow->setSpacing(4);
    for (const Category &category : Catalogue()) {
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
