#include "panels/NumPad.h"

#include "widgets/TavButton.h"

#include <QGridLayout>
#include <QVector>

namespace {

// The largest number the keypad accepts. 10^15 itself is allowed; below it,
// count * 100 + 9 stays far from wrapping an unsigned 64-bit value.
constexpr qulonglong CountLimit = 1000000000000000ULL;

struct Key
{
    QString label;
    std::function<void()> action;
};

} // namespace

NumPad::NumPad(QWidget *parent)
    : QWidget(parent)
{
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 2);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);

    const QVector<QVector<Key>> keys = {
        {{QStringLiteral("7"), AppendNum(7)}, {QStringLiteral("8"), AppendNum(8)}, {QStringLiteral("9"), AppendNum(9)}},
        {{QStringLiteral("4"), AppendNum(4)}, {QStringLiteral("5"), AppendNum(5)}, {QStringLiteral("6"), AppendNum(6)}},
        {{QStringLiteral("1"), AppendNum(1)}, {QStringLiteral("2"), AppendNum(2)}, {QStringLiteral("3"), AppendNum(3)}},
        {{QStringLiteral("0"), AppendNum(0)},
         {QStringLiteral("00"), [this] { SetCount(count * 100); }},
         {QStringLiteral("<-"), [this] { SetCount(count / 10); }}},
    };

    for (int r = 0; r < keys.size(); ++r) {
        for (int c = 0; c < keys[r].size(); ++c) {
            const Key &key = keys[r][c];
            auto *button = new TavButton(key.label, this);
            button->setFixedSize(100, 24);
            connect(button, &QAbstractButton::clicked, this, [action = key.action] { action(); });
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

std::function<void()> NumPad::AppendNum(int d)
{
    return [this, d] { SetCount(count * 10 + static_cast<qulonglong>(d)); };
}

void NumPad::SetCount(qulonglong value)
{
    // A key that would pass the limit is refused without a word.
    if (value > CountLimit)
        return;
    count = value;
    emit Updated(count);
}
