#include "app/Replay.h"

#include "app/Launch.h"
#include "app/Startup.h"
#include "base/ExitStatus.h"
#include "outputs/LogReplay.h"
#include "pos/TCPOutput.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>

int RunReplay(const TillOptions &options)
{
    // The whole file first: a bad record ends it before anything is served.
    QVector<LoggedWrite> writes;
    if (const std::optional<Failure> failure = ReadLoggedWrites(options.strReplayLog, writes))
        return Said(*failure);
    QCoreApplication &app = *QCoreApplication::instance();
    TCPOutput server(nullptr, options.stream.listenAddress, options.stream.Port);
    if (!server.Listen())
        return FailedStatus;

    QElapsedTimer clock;
    QTimer next;
    next.setSingleShot(true);
    // Never early: a coarse timer may fire 5 % before its time.
    next.setTimerType(Qt::PreciseTimer);
    int at = 0;
    // Each write at its time after the first, the gaps scaled; a time that
    // goes back (the clock was set) is no gap.
    const auto play = [&] {
        while (at < writes.size()) {
            const qint64 gap = std::max<qint64>(0, writes[at].AtMs - writes.first().AtMs);
            const qint64 due = std::llround(double(gap) * options.drive.Speed);
            if (due > clock.elapsed()) {
                next.start(int(std::min<qint64>(due - clock.elapsed(), 1 << 30)));
                return;
            }
            server.Broadcast(writes[at++].bytes);
        }
        app.quit();
    };
    QObject::connect(&next, &QTimer::timeout, &app, play);
    const auto start = [&] {
        clock.start();
        play();
    };
    if (options.drive.WaitClients > 0) {
        QObject::connect(&server, &TCPOutput::ClientConnected, &app, [&] {
            if (!clock.isValid() && server.ClientCount() >= options.drive.WaitClients)
                start();
        });
    } else {
        QTimer::singleShot(0, &app, start);
    }
    app.exec();
    server.Finish(FinishWaitMs);
    return 0;
}
