#pragma once

#include <QWidget>

// A plain container that paints the background its style sheet gives it, which
// a QWidget subclass does not do by itself. Style sheets select it by the
// class name BgWidget.
class BgWidget : public QWidget
{
    Q_OBJECT
public:
    explicit BgWidget(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
