#include "app/HorizontalGridlineDelegate.h"

#include <QPainter>

#include <utility>

HorizontalGridlineDelegate::HorizontalGridlineDelegate(QObject *parent, PenFunction penFunction)
    : QStyledItemDelegate(parent)
    , penFunction(std::move(penFunction))
{
}

void HorizontalGridlineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                       const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const QPen linePen = penFunction(index);
    // Only the pen is touched, so saving the whole painter state is not needed.
    const QPen oldPen = painter->pen();
    painter->setPen(linePen);
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->setPen(oldPen);
}
