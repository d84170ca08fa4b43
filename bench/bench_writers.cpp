// The log's cost to the event loop: handing a sale's records to the log,
// against writing the same bytes to the same kind of file with one write(2)
// each, as the till did before the log had a thread of its own. "handed"
// times the caller alone; "written" runs until the bytes are in the file.

#include "bench/BenchMain.h"
#include "outputs/StreamLog.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QTemporaryDir>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The worked example's writes; each is one record.
const QByteArray kWrites[] = {"Tavro Transaction Start\n", "Coffee x 2\t\t\t\t$10\n", "Sandwich x 1\t\t\t\t$8\n",
                              "Apple Pie x 1\t\t\t\t$90\n", "(Delete) Sandwich x 1\t\t\t\t$8\n",
                              "Total: $100\nPaid: $1000\nChange: $900\nTavro Transaction Finish\n"};
constexpr int kSales = 100;

QTemporaryDir &Folder()
{
    static QTemporaryDir folder;
    return folder;
}

void LogTill(benchmark::State &state)
{
    const bool untilWritten = state.range(0) != 0;
    const QString path = Folder().filePath(QStringLiteral("till.jsonl"));
    auto log = std::make_unique<StreamLog>(nullptr, path);
    qint64 lost = 0;
    for (auto _ : state) {
        for (int sale = 0; sale < kSales; ++sale)
            for (const QByteArray &write : kWrites)
                log->Write(write, 1, 0);
        if (!untilWritten)
            state.PauseTiming();
        log->Finish(QDeadlineTimer(QDeadlineTimer::Forever));
        if (untilWritten)
            state.PauseTiming();
        // A fresh log for the next round, outside the time.
        lost += log->LinesLost();
        log = std::make_unique<StreamLog>(nullptr, path);
        state.ResumeTiming();
    }
    if (lost != 0)
        state.SkipWithError("the log lost records");
}

void LogReference(benchmark::State &state)
{
    const QString path = Folder().filePath(QStringLiteral("reference.jsonl"));
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    for (auto _ : state) {
        for (int sale = 0; sale < kSales; ++sale) {
            for (const QByteArray &write : kWrites) {
                const QByteArray time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1();
                const QByteArray line = "{\"time\":\"" + time + "\",\"event\":\"write\",\"bytes\":"
                                        + StreamLog::JsonString(write) + ",\"clients\":1,\"targets\":0}\n";
                if (::write(fd, line.constData(), size_t(line.size())) != line.size())
                    state.SkipWithError("write failed");
            }
        }
    }
    ::close(fd);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<Ratio> ratios;
    for (const int untilWritten : {0, 1}) {
        benchmark::RegisterBenchmark("log/till", LogTill)->Arg(untilWritten)->Unit(benchmark::kMicrosecond);
        const std::string what = untilWritten ? "written" : "handed";
        // Handing a record over wakes the writer's thread, which costs more
        // than a write(2) into the page cache; what it buys is that a write
        // which blocks (a full FIFO, a slow disk) holds up only that thread.
        // The handing-over is shown without a goal; the whole way to the
        // file may take at most twice the reference.
        ratios.push_back({"--log, 100 sales, " + what, "log/till/" + std::to_string(untilWritten), "log/reference",
                          untilWritten ? 2.0 : 0.0, {}});
    }
    benchmark::RegisterBenchmark("log/reference", LogReference)->Unit(benchmark::kMicrosecond);
    return RunBenchmarks(argc, argv, ratios);
}
