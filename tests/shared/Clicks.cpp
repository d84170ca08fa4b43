/*
 * Finds widgets and sends them simulated left clicks. ClickKeys looks up each button through
 * FindButton just before clicking it, so a lookup sees what the earlier clicks changed.
 */
#include "tests/shared/Clicks.h"

#include <QAbstractButton>
#include <QTableView>
#include <QTest>

QAbstractButton *FindButton(const QWidget &root, const QString &label)
{
    QAbstractButton *found = nullptr;
    const auto buttons = root.findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        if (button->text() == label) {
            if (found)
                return nullptr;
            found = button;
        }
    }
    return found;
}

bool ClickKeys(const QWidget &root, const QString &keys)
{
    for (const QChar key : keys) {
        QAbstractButton *button = FindButton(root, QString(key));
        // The search also returns hidden buttons, hence the separate check.
        if (!button || !button->isVisible())
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    return true;
}

bool ClickRow(QTableView &view, int row, int column)
{
    // Hidden rows and indexes outside the model give an invalid rectangle.
    const QRect rect = view.visualRect(view.model()->index(row, column));
    if (!rect.isValid())
        return false;
    // The rectangle is in viewport coordinates, so the viewport gets the click.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    return true;
}
