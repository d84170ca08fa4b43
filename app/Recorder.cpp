#include "app/Recorder.h"

#include "app/TillScript.h"
#include "panels/ItemPanel.h"
#include "panels/NumPad.h"
#include "widgets/TavButton.h"

#include <QItemSelectionModel>
#include <QTableView>

namespace {

bool IsKeypadKey(const QString &strText)
{
    return strText == QLatin1String("<-") || strText == QLatin1String("00")
        || (strText.size() == 1 && strText[0].isDigit());
}

} // namespace

Recorder::Recorder(QWidget &window, const QString &strPath, QString &strError)
    : QObject(&window)
    , file(strPath)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        strError = QStringLiteral("tilvara: --record: cannot write '%1': %2").arg(strPath, file.errorString());
        return;
    }
    file.write("# A till script recorded by tilvara --record; replay it with tilvara --script FILE\n");
    file.flush();
    ticketView = window.findChild<QTableView *>();
    // The keypad refuses a key that would pass its limit without a word; it
    // reports every key it takes, before the key's other receivers run.
    if (NumPad *keypad = window.findChild<NumPad *>())
        connect(keypad, &NumPad::Updated, this, [this] { keypadTook = true; });
    const auto all = window.findChildren<TavButton *>();
    for (TavButton *button : all) {
        if (button->text().isEmpty())
            continue;
        connect(button, &QAbstractButton::pressed, this, &Recorder::Pressed);
        connect(button, &QAbstractButton::clicked, this, [this, button] { Clicked(button->text()); });
    }
    sinceLast.start();
}

void Recorder::Pressed()
{
    // By the time a click is reported, its receivers have run: the keypad has
    // taken or refused the key, and Delete has removed the selected row.
    keypadTook = false;
    const QModelIndexList rows = ticketView ? ticketView->selectionModel()->selectedRows(0) : QModelIndexList();
    selectedRow = rows.isEmpty() ? -1 : rows.first().row();
}

void Recorder::Clicked(const QString &strText)
{
    if (IsKeypadKey(strText)) {
        if (keypadTook)
            Write(strText == QLatin1String("<-") ? QStringLiteral("key <-") : QStringLiteral("type ") + strText);
    } else if (strText == QLatin1String("Clear")) {
        Write(QStringLiteral("clear"));
    } else if (strText == QLatin1String("Cancel")) {
        Write(QStringLiteral("cancel"));
    } else if (strText == QLatin1String("Cash")) {
        Write(QStringLiteral("cash"));
    } else if (strText == QLatin1String("Delete")) {
        // Delete without a selected row changes nothing.
        if (selectedRow >= 0)
            Write(QStringLiteral("delete %1").arg(selectedRow + 1));
    } else if (!CategoryOf(strText).isEmpty()) {
        Write(QStringLiteral("item ") + strText);
    }
    // A category or the info and help buttons change nothing on the stream.
}

void Recorder::Write(const QString &strAction)
{
    if (!file.isOpen())
        return;
    const qint64 ms = sinceLast.restart();
    QByteArray text;
    if (ms > 0)
        text += "wait " + QByteArray::number(ms) + "ms\n";
    text += strAction.toUtf8() + '\n';
    file.write(text);
    file.flush();
}
