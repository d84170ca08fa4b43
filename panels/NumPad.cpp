/*
 * Lays out twelve keys and keeps the number typed on them. A click passes the key's text to Press,
 * where KeypadPress works out the new number or refuses; an accepted number and a Reset both go
 * through SetCount, which tells the owner.
 */
#include "panels/NumPad.h"

#include "pos/SaleRules.h"
#include "widgets/TavButton.h"

#include <QGridLayout>
#include <QVector>

NumPad::NumPad(QWidget *parent)
    : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 2);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);

    const QVector<QStringList> keys = {
        {QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9")},
        {QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6")},
        {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")},
        {QStringLiteral("0"), QString::fromLatin1(DoubleZeroKey), QString::fromLatin1(BackspaceKey)},
    };

    for (int r = 0; r < keys.size(); ++r) {
        for (int c = 0; c < keys[r].size(); ++c) {
            const QString &key = keys[r][c];
            auto *button = new TavButton(key, this);
            button->setFixedSize(100, 24);
            // The key is captured by copy, because the table it comes from is gone once the
            // constructor returns.
            connect(button, &QAbstractButton::clicked, this, [this, key] { Press(key); });
            grid->addWidget(button, r, c);
        }
    }
}

qulonglong NumPad::GetCount() const
{
    return count;
}

void NumPad::Reset()
{
    SetCount(0);
}

void NumPad::Press(const QString &strKey)
{
    // A key that would pass the limit is refused without a word.
    if (const std::optional<qulonglong> value = KeypadPress(count, strKey))
        SetCount(*value);
}

// Stores before it emits, so a slot that calls GetCount sees the new number. Setting the same
// number again still emits.
void NumPad::SetCount(qulonglong value)
{
    count = value;
    emit Updated(count);
}
