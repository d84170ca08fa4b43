/*
 * Fills the widget's style-sheet background by having the style draw the PE_Widget primitive on
 * each paint event.
 */
#include "app/BgWidget.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

BgWidget::BgWidget(QWidget *parent)
    : QWidget(parent)
{
}

void BgWidget::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
