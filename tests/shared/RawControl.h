#pragma once

#include <QByteArray>
#include <QString>

// A client of the control channel on a plain socket, so that a test does
// what a shell's tools do: half-closes, sends any bytes, goes at once.
class RawControl
{
public:
    ~RawControl();

    // Retries while the till starts, for up to 20 s.
    bool Connect(const QString &path);
    bool Send(const QByteArray &bytes);
    // Reads until received holds lines lines, or with lines -1 until the
    // till ends the connection; false when msecs pass first. blResetEnds:
    // a reset ends it too, as when the till drops a client whose lines it
    // had not read yet.
    bool Read(QByteArray &received, int lines = -1, bool blResetEnds = false, int msecs = 20000);
    // What has arrived by now, without waiting.
    QByteArray Arrived();
    // Goes at once, as a client that is stopped.
    void Close();

    int fd = -1;
};
