/*
 * Cuts a byte stream into messages without changing a byte. Add joins new data to the unfinished
 * line and hands each whole line to AddLine, which passes it on or gathers it into the open sale.
 * Rest empties both buffers.
 */
#include "pos/StreamFrames.h"

#include "pos/StreamFanout.h"
#include "pos/StreamText.h"

#include <utility>

StreamFrames::StreamFrames(Frame frame, LineEnd lineEnd)
    : frame(frame)
    , startLine(StreamFanout::Encode(StreamText::StartLine(), lineEnd))
    , finishLine(StreamFanout::Encode(StreamText::FinishLine(), lineEnd))
    , cancelLine(StreamFanout::Encode(StreamText::CancelLine(), lineEnd))
{
}

QList<QByteArray> StreamFrames::Add(const QByteArray &data)
{
    if (frame == Frame::Write)
        return {data};
    QList<QByteArray> messages;
    partLine += data;
    int from = 0;
    for (int end = partLine.indexOf('\n'); end >= 0; end = partLine.indexOf('\n', from)) {
        AddLine(partLine.mid(from, end + 1 - from), messages);
        from = end + 1;
    }
    partLine.remove(0, from);
    return messages;
}

void StreamFrames::AddLine(const QByteArray &line, QList<QByteArray> &messages)
{
    if (frame == Frame::Line) {
        messages << line;
        return;
    }
    // Only a line equal to startLine byte for byte opens a sale; others outside one are messages
    // of their own.
    if (!inSale) {
        if (line != startLine) {
            messages << line;
            return;
        }
        inSale = true;
    }
    sale += line;
    if (line == finishLine || line == cancelLine) {
        messages << std::exchange(sale, QByteArray());
        inSale = false;
    }
}

bool StreamFrames::IsWaiting() const
{
    return !partLine.isEmpty() || !sale.isEmpty();
}

QByteArray StreamFrames::Rest()
{
    inSale = false;
    // The sale goes first, because its lines arrived before the partial one.
    return std::exchange(sale, QByteArray()) + std::exchange(partLine, QByteArray());
}
