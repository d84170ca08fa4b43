#pragma once

#include <QPen>
#include <QStyledItemDelegate>

#include <functional>

// Draws one line along the bottom of every cell, so that the ticket's rows are
// separated and its columns are not (the view's own grid is off).
class HorizontalGridlineDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using PenFunction = std::function<QPen(const QModelIndex &)>;

    HorizontalGridlineDelegate(QObject *parent, PenFunction penFunction);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;

private:
    const PenFunction penFunction;
};
