#include "drive/Autopilot.h"

#include "drive/TillScript.h"
#include "pos/Catalogue.h"

#include <QVector>

#include <cmath>

Autopilot::Autopilot(quint64 seed, double rate)
    : generator(seed)
    , rate(rate)
{
}

int Autopilot::Uniform(int low, int high)
{
    return low + int(generator.Uniform(0, quint64(high - low)));
}

bool Autopilot::Chance(double p)
{
    return generator.Chance(p);
}

QStringList Autopilot::NextSale()
{
    QVector<Commodity> menu;
    for (const Category &category : Catalogue())
        menu += category.items;

    QStringList actions;
    QVector<qulonglong> lines;
    const int items = Uniform(1, 8);
    for (int i = 0; i < items; ++i) {
        qulonglong qty = 1;
        if (Chance(0.2)) {
            qty = qulonglong(Uniform(2, 6));
            actions << ActionLine(Action::Type, QString::number(qty));
        }
        const Commodity &item = menu[Uniform(0, menu.size() - 1)];
        actions << ActionLine(Action::Item, item.name);
        lines << qty * qulonglong(item.price);
        if (lines.size() >= 2 && Chance(0.1)) {
            const int row = Uniform(1, lines.size());
            actions << ActionLine(Action::Delete, QString::number(row));
            lines.remove(row - 1);
        }
    }
    if (Chance(0.08)) {
        actions << ActionLine(Action::Cancel);
    } else {
        qulonglong total = 0;
        for (qulonglong line : lines)
            total += line;
        const int way = Uniform(0, 99);
        if (way < 30) {
            actions << ActionLine(Action::Cash);
        } else if (way < 45) {
            actions << ActionLine(Action::Cash, QString::number(total));
        } else {
            // Short first, for the till to refuse, then corrected.
            if (way < 60 && total > 1)
                actions << MarkedRefused(ActionLine(
                    Action::Cash, QString::number(total - qulonglong(Uniform(1, int(std::min<qulonglong>(total - 1, 20)))))));
            // Over the total, as a customer hands over a round note.
            static const qulonglong notes[] = {5, 10, 20, 50, 100};
            const qulonglong note = notes[Uniform(0, 4)];
            actions << ActionLine(Action::Cash, QString::number((total / note + 1) * note));
        }
    }

    // The sale's time spread over its actions, the last share the pause
    // before the next sale; each wait rounded where it ends, so that they add
    // up to the sale's time and the rate is the one asked for.
    const double saleMs = 60000.0 / rate;
    const double steps = double(actions.size());
    QStringList paced;
    qint64 doneMs = 0;
    for (int i = 0; i < actions.size(); ++i) {
        const qint64 endMs = std::llround(saleMs * double(i + 1) / steps);
        paced << actions[i] << ActionLine(Action::Wait, QStringLiteral("%1ms").arg(endMs - doneMs));
        doneMs = endMs;
    }
    return paced;
}
