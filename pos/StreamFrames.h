#pragma once

#include <QByteArray>
#include <QList>

#include "outputs/StreamSettings.h"

// Cuts the stream's bytes into the messages of one message output, as its
// Frame says. A line or a sale that is not whole yet waits for the writes
// that complete it.
class StreamFrames
{
public:
    StreamFrames(Frame frame, LineEnd lineEnd);

    // The messages that this write completes, in order.
    QList<QByteArray> Add(const QByteArray &data);
    // Whether part of a line or a sale waits.
    bool IsWaiting() const;
    // The till ends: what waits, as one last message (empty: none).
    QByteArray Rest();

private:
    void AddLine(const QByteArray &line, QList<QByteArray> &messages);

    Frame frame;
    // The lines that open and close a sale, with the stream's line ends.
    QByteArray startLine, finishLine, cancelLine;
    QByteArray partLine;
    QByteArray sale;
    bool inSale = false;
};
