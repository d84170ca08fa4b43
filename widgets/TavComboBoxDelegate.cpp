/*
 * Draws and sizes popup rows, sending each through one separator test. Painting and size hint must
 * use the same test, or a line would land in a row of normal height.
 */
#include "widgets/TavComboBoxDelegate.h"

#include <QPainter>
#include <QPen>

namespace {

// QComboBox::insertSeparator marks its rows with this accessible description.
bool IsSeparator(const QModelIndex &index)
{
    return index.data(Qt::AccessibleDescriptionRole).toString() == QLatin1String("separator");
}

} // namespace

TavComboBoxDelegate::TavComboBoxDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
}

void TavComboBoxDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    if (!IsSeparator(index)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // A separator is only its line: no background, selection or text.
    const QRect &rect = option.rect;
    // A 13-pixel row from top 26 to bottom 38 gives 32, with six pixels free on either side.
    const int yc = (rect.top() + rect.bottom()) / 2;
    // The view goes on to use this painter for other rows, so the pen must not leak.
    painter->save();
    painter->setPen(QPen(QColor(QStringLiteral("#D4D4D4")), 1, Qt::SolidLine));
    painter->drawLine(rect.left() + 9, yc, rect.right() - 9, yc);
    painter->restore();
}

QSize TavComboBoxDelegate::sizeHint(const QStyleOptionViewItem &option,
                                    const QModelIndex &index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // Only the height is replaced; the width stays as the base class computed it.
    if (IsSeparator(index))
        size.setHeight(13);
    return size;
}
