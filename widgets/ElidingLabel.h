#pragma once

#include <QLabel>

// A one-line label that, where its layout gives it less room than its text
// needs, draws the text cut at the end with an ellipsis and shows the whole
// text as its tool tip. While the text fits, it sizes and paints exactly as a
// plain QLabel; text() is always the whole text.
class ElidingLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidingLabel(QWidget *parent = nullptr);

    // What the label shows at its present width.
    QString ShownText() const;
    bool IsElided() const;

    // It may shrink to nothing; its size hint stays that of the whole text.
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
