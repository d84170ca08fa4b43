#pragma once

#include <QStyledItemDelegate>

// Item delegate of the combo box's popup list: separator rows become a thin
// grey line of fixed height; every other row is drawn as usual.
class TavComboBoxDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    explicit TavComboBoxDelegate(QObject *parent = nullptr);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
