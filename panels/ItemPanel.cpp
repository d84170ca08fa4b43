/*
 * Builds the menu's buttons from Catalogue() once, in the constructor: a row of categories and,
 * for each, a page of items in a stack. A category click brings its page to the front, and an item
 * click emits the name and price. LabelMisfit builds a panel of its own the same way and measures
 * the labels on its real buttons, so the check follows the sizes set here.
 */
#include "panels/ItemPanel.h"

#include "pos/Catalogue.h"
#include "widgets/TavButton.h"

#include <QFontMetrics>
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
        // The first page added becomes the current one, so the first category shows before any
        // click.
        pages->addWidget(page);
        connect(categoryButton, &QAbstractButton::clicked, pages,
                [pages, page] { pages->setCurrentWidget(page); });

        for (const Commodity &item : category.items) {
            auto *itemButton = new TavButton(item.name, page);
            // The count before adding is the item's index: the fifth item has n = 4 and lands in
            // row 2, column 0.
            const int n = grid->count();
            itemButton->setFixedSize(125, 121);
            grid->addWidget(itemButton, n / 2, n % 2);
            // The lambda keeps copies of the name and price, so a menu installed later does not
            // change what this button reports.
            connect(itemButton, &QAbstractButton::clicked, this,
                    [this, name = item.name, price = item.price] { emit CommdityClicked(name, price); });
        }
        // A page with room to spare keeps its buttons where a full page has
        // them, from the top left.
        if (category.items.size() < MaxCategoryItems)
            grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    // The stretch takes up the spare width, so that fewer buttons stay together at the left.
    if (Catalogue().size() < MaxCategories)
        categoryRow->addStretch();

    // The sizes add up: two items of 125 and a gap of 4 make 254, as do three categories of 82
    // with two gaps. The height is 40 for the categories, 7 between, and 371 for three rows of 121
    // with two gaps of 4.
    setFixedSize(254, 418);
}

namespace {

// Returns the first problem found, widths before the number of lines, or an empty string when the
// label fits. A line exactly as wide as the room still fits.
QString Misfit(const TavButton &button, int Line)
{
    const QRect room = button.LabelRect();
    const QStringList lines = button.LabelLines();
    const QFontMetrics metrics = button.fontMetrics();
    const QString where = QStringLiteral("%1:%2: ").arg(CatalogueSource(), QString::number(Line));
    for (const QString &line : lines) {
        if (metrics.horizontalAdvance(line) > room.width())
            return where + QStringLiteral("'%1' is too wide for its button at the till's font: '%2' takes %3 pixels, "
                                          "and the button has room for %4 a line")
                               .arg(button.text(), line, QString::number(metrics.horizontalAdvance(line)),
                                    QString::number(room.width()));
    }
    // Whole lines only: a room 40 high with a line spacing of 15 holds 2.
    const int rows = room.height() / metrics.lineSpacing();
    if (lines.size() > rows)
        return where + QStringLiteral("'%1' is too long for its button at the till's font: it takes %2 lines, "
                                      "and the button has room for %3")
                           .arg(button.text(), QString::number(lines.size()), QString::number(rows));
    return {};
}

} // namespace

QString ItemPanel::LabelMisfit()
{
    ItemPanel panel;
    // This panel is never shown, and showing is what would otherwise polish it; the style has to
    // be applied before fonts are measured.
    panel.ensurePolished();
    // Category buttons sit on the panel, items on their pages; within each
    // kind the names are unique.
    const auto button = [&panel](const QString &strName, bool blCategory) -> const TavButton * {
        for (const TavButton *candidate : panel.findChildren<TavButton *>()) {
            if (candidate->text() == strName && (candidate->parentWidget() == &panel) == blCategory)
                return candidate;
        }
        // The loops below dereference the result, so they must walk the same menu the panel was
        // built from.
        return nullptr;
    };
    for (const Category &category : Catalogue()) {
        if (const QString misfit = Misfit(*button(category.name, true), category.line); !misfit.isEmpty())
            return misfit;
        for (const Commodity &item : category.items) {
            if (const QString misfit = Misfit(*button(item.name, false), item.line); !misfit.isEmpty())
                return misfit;
        }
    }
    return {};
}
