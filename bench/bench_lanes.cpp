// A store of 1,000 lanes in one process against a store of one lane, each
// started as a program of its own with the autopilot at its default rate.
//
// Start-up runs from just before the program is spawned until every lane's
// port has accepted a connection. Memory is the resident set two seconds
// after that; the store's figure is what each lane adds to the one-lane
// process. CPU is the process's user and system time over ten seconds of
// selling, as a share of one core. The store with --web is the same store
// with its /store page open: a reader of the page's WebSocket that takes
// every message, as the browser does.

#include "bench/BenchMain.h"
#include "bench/XSession.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {

// Far from 8081, which bench.sh keeps for the window benchmarks; 1,000 ports
// up from here must be free.
constexpr unsigned short kBasePort = 30000;
constexpr int kStoreLanes = 1000;
constexpr int kSellMs = 10000;
// Below the lanes' ports.
constexpr unsigned short kWebPort = 29000;

// The resident set in KiB, 0 when it cannot be read.
double ResidentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6));
    return 0;
}

// User and system time in seconds, -1 when it cannot be read.
double CpuSeconds(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces itself.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) // utime, stime
            ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

struct Figures
{
    double startupSeconds = -1;
    double residentKiB = 0;
    double cpuPercent = -1;
};

bool RunStore(int lanes, bool blSell, bool blWeb, Figures *figures)
{
    const std::string program = ProgramDir() + "/tilvara";
    const Clock::time_point spawned = Clock::now();
    std::vector<std::string> args{program, "--lanes", std::to_string(lanes), "--port", std::to_string(kBasePort),
                                  "--autopilot", "--seed", "1"};
    if (blWeb)
        args.insert(args.end(), {"--web", "127.0.0.1:" + std::to_string(kWebPort)});
    const pid_t pid = Spawn(args);
    if (pid < 0)
        return false;
    const auto deadline = spawned + std::chrono::seconds(30);
    for (int k = 0; k < lanes; ++k) {
        int client = -1;
        while ((client = Connect(static_cast<unsigned short>(kBasePort + k))) < 0) {
            if (Clock::now() > deadline) {
                Stop(pid);
                return false;
            }
            SleepMs(1);
        }
        ::close(client);
    }
    figures->startupSeconds = std::chrono::duration<double>(Clock::now() - spawned).count();
    Browsers page;
    if (blWeb && !page.Open(kWebPort, "/lanes", 1)) {
        Stop(pid);
        return false;
    }
    SleepMs(2000);
    figures->residentKiB = ResidentKiB(pid);
    const double before = CpuSeconds(pid);
    SleepMs(blSell ? kSellMs : 0);
    const double after = CpuSeconds(pid);
    Stop(pid);
    // The page heard of the lanes all along.
    if (before < 0 || after < 0 || figures->residentKiB == 0 || (blWeb && page.Received() == 0))
        return false;
    figures->cpuPercent = 100.0 * (after - before) / (kSellMs / 1000.0);
    return true;
}

void Store(benchmark::State &state, bool blWeb)
{
    const int lanes = int(state.range(0));
    Figures figures;
    Figures one;
    for (auto _ : state) {
        // The one-lane process of the same moment, for what each lane adds.
        if ((lanes > 1 && !RunStore(1, false, false, &one)) || !RunStore(lanes, true, blWeb, &figures)) {
            state.SkipWithError("the store did not start, or its figures could not be read");
            return;
        }
        state.SetIterationTime(figures.startupSeconds);
    }
    state.counters["startup_s"] = figures.startupSeconds;
    state.counters["cpu_percent"] = figures.cpuPercent;
    // The one-lane store's own figure is its whole resident set.
    state.counters["kib_per_lane"] =
        lanes == 1 ? figures.residentKiB : (figures.residentKiB - one.residentKiB) / double(lanes - 1);
}

} // namespace

int main(int argc, char **argv)
{
    for (const int lanes : {1, kStoreLanes})
        for (const bool web : {false, true}) {
            if (web && lanes == 1)
                continue;
            benchmark::RegisterBenchmark(web ? "lanes/store-web" : "lanes/store",
                                         [web](benchmark::State &state) { Store(state, web); })
                ->Arg(lanes)
                ->Iterations(1)
                ->Repetitions(3)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
    const std::string store = "lanes/store/" + std::to_string(kStoreLanes);
    const std::string one = "lanes/store/1";
    const std::vector<Ratio> ratios = {
        {"1,000 lanes: all listen (s)", store, one, 0, "startup_s", 1.0},
        {"1,000 lanes: KiB a lane above one", store, one, 0, "kib_per_lane", 256},
        {"1,000 lanes: CPU (% of one core)", store, one, 0, "cpu_percent", 5},
        {"1,000 lanes, /store open: CPU", "lanes/store-web/" + std::to_string(kStoreLanes), store, 1.2, "cpu_percent"},
    };
    return RunBenchmarks(argc, argv, ratios);
}
