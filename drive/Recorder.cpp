#include "drive/Recorder.h"

#include "drive/TillHandle.h"

Recorder::Recorder(const QString &strPath)
    : file(strPath)
{
}

bool Recorder::Open(QString &strError)
{
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        strError = QStringLiteral("--record: cannot write '%1': %2").arg(file.fileName(), file.errorString());
        return false;
    }
    file.write("# A till script recorded by tilvara --record; replay it with tilvara --script FILE\n");
    file.flush();
    sinceLast.start();
    return true;
}

void Recorder::Watch(TillHandle &handle)
{
    connect(&handle, &TillHandle::KeyTaken, this, [this](const QString &strKey) {
        Write(strKey == QLatin1String("<-") ? QStringLiteral("key <-") : QStringLiteral("type ") + strKey);
    });
    connect(&handle, &TillHandle::ClearPressed, this, [this] { Write(QStringLiteral("clear")); });
    connect(&handle, &TillHandle::ItemPressed, this,
            [this](const QString &strItem) { Write(QStringLiteral("item ") + strItem); });
    connect(&handle, &TillHandle::RowDeleted, this,
            [this](int Row) { Write(QStringLiteral("delete %1").arg(Row + 1)); });
    connect(&handle, &TillHandle::CancelPressed, this, [this] { Write(QStringLiteral("cancel")); });
    connect(&handle, &TillHandle::CashPressed, this, [this] { Write(QStringLiteral("cash")); });
    handle.ReportActions();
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
