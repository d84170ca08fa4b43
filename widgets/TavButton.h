#pragma once

#include <QPushButton>
#include <QStringList>

class QStyleOptionButton;

// The text button of every key and command; its look comes from the
// application style sheet, which selects it by class name.
class TavButton : public QPushButton
{
    Q_OBJECT
public:
    explicit TavButton(const QString &text, QWidget *parent = nullptr);

    // The lines the label is drawn in: the text itself while it fits the
    // button's label area, else broken between words so that each line fits
    // where it can. The text itself (text()) stays whole.
    QStringList LabelLines() const;
    // The label area that the style leaves inside border and padding.
    QRect LabelRect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    // A release that clicks reports released and clicked before the button is
    // drawn up again, so that what a click sets off is not held back by the
    // repaint that QAbstractButton does first; the up look follows on the
    // next paint, as for any other change.
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QStringList LabelLines(const QStyleOptionButton &option) const;
    QRect LabelRect(const QStyleOptionButton &option) const;
};
