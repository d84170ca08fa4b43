#pragma once

#include <QComboBox>
#include <QVariant>

class QAbstractItemView;
class QPainter;

// The kit's drop-down list. It paints its own text area and indicator image,
// opens its popup without the roll-out animation when the user opens it,
// keeps the popup a little away from the box and gives every item its text as
// tool tip. The style sheet turns Legal=false into a red border and
// Highlight=true into a blue one.
class TavComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(bool Legal READ IsLegal WRITE SetLegal)
    Q_PROPERTY(bool Highlight READ IsHighlight WRITE SetHighlight)

public:
    explicit TavComboBox(QWidget *parent = nullptr);

    bool IsLegal() const;
    void SetLegal(bool blLegal);
    bool IsHighlight() const;
    void SetHighlight(bool blHighlight);

    void AddItem(const QString &strText, const QVariant &UserData);
    void SetToolTipText(const QString &strText);
    void SetTextAlignment(Qt::Alignment Alignment);

Q_SIGNALS:
    // For users of the box; the box itself does not emit it.
    void SigValidated(bool blHasData);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

public:
    void showPopup() override;
    void hidePopup() override;

private Q_SLOTS:
    void SlotCurrentIndexChanged();
    void SlotRowsInserted(const QModelIndex &Index, int Start, int End);

private:
    void DrawIndicator(QPainter &painter, int State);
    void Repolish();

    QAbstractItemView *m_pView = nullptr;
    QWidget *m_pPopupBottomLine = nullptr;
    QWidget *m_pTipOverlay = nullptr;
    bool m_blLegal = true;
    bool m_blHighlight = false;
    QString m_strPlaceholder = QStringLiteral("--");
    Qt::Alignment m_TextAlignment = Qt::AlignLeft;
};
