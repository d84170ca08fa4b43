// What faults on purpose cost the stream: the real till, its autopilot at
// --speed 0, read to its end by one loopback client, with faults against the
// same run without them (the same seed, so the same sales). The time runs
// from the client's connection, which starts the sales (--wait-clients 1),
// to its end of stream.
//
// "lane" is a store of one lane, with no window: the stream's road is then
// nearly all the till does, so what the faults add shows whole. "window" is
// the till as it usually runs, its window (offscreen) doing each action.
// "paced" is the window at --rate 3000 with 20 clients that read everything:
// whether a client still gets its stream as the sales are made, the time
// then running to the last client's end of stream.

#include "bench/BenchMain.h"
#include "bench/XSession.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Far from 8081 and from the other benchmarks' ports.
const char *const kPort = "29991";

const std::string kMix = "split=0.05,duplicate=0.05,drop=0.05,garble=0.05,line-end=0.05";

int Connect()
{
    for (int attempt = 0; attempt < 300; ++attempt) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(std::atoi(kPort)));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return fd;
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// Rate 0: --speed 0.
void Stream(benchmark::State &state, bool blLane, int Sales, const std::string &faults, int Rate, int Clients)
{
    const std::string program = ProgramDir() + "/tilvara";
    std::vector<std::string> args = {program, "--listen", "127.0.0.1", "--port", kPort, "--autopilot",
                                     "--sales", std::to_string(Sales), "--seed", "1", "--wait-clients",
                                     std::to_string(Clients), "--exit"};
    if (Rate > 0)
        args.insert(args.end(), {"--rate", std::to_string(Rate)});
    else
        args.insert(args.end(), {"--speed", "0"});
    if (blLane)
        args.insert(args.begin() + 1, {"--lanes", "1"});
    if (!faults.empty())
        args.insert(args.end(), {"--faults", faults, "--fault-seed", "7"});
    long long bytes = 0;
    for (auto _ : state) {
        const pid_t till = Spawn(args);
        std::vector<pollfd> reading;
        for (int k = 0; k < Clients; ++k) {
            const int fd = Connect();
            if (fd < 0) {
                for (const pollfd &open : reading)
                    ::close(open.fd);
                Stop(till);
                state.SkipWithError("the till took no client");
                return;
            }
            reading.push_back({fd, POLLIN, 0});
        }
        // The last client's connection starts the sales.
        const Clock::time_point started = Clock::now();
        char buffer[65536];
        bytes = 0;
        bool blFailed = false;
        for (size_t open = reading.size(); open > 0;) {
            if (::poll(reading.data(), reading.size(), 60000) <= 0) {
                blFailed = true;
                break;
            }
            for (pollfd &client : reading) {
                if (client.fd < 0 || client.revents == 0)
                    continue;
                const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
                if (n > 0) {
                    bytes += n;
                    continue;
                }
                blFailed = blFailed || n < 0;
                ::close(client.fd);
                client.fd = -1;
                --open;
            }
        }
        const double took = std::chrono::duration<double>(Clock::now() - started).count();
        for (const pollfd &client : reading)
            if (client.fd >= 0)
                ::close(client.fd);
        int status = -1;
        if (blFailed)
            Stop(till);
        ::waitpid(till, &status, 0);
        if (blFailed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the stream did not end in order");
            return;
        }
        state.SetIterationTime(took);
    }
    // Of one client.
    state.counters["bytes"] = double(bytes / Clients);
}

} // namespace

int main(int argc, char **argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    struct Subject {
        const char *name;
        bool blLane;
        int Sales;
        std::string faults;
        int Rate = 0;
        int Clients = 1;
    };
    const Subject subjects[] = {
        {"faults/none/lane", true, 8000, ""},
        {"faults/mix0.05/lane", true, 8000, kMix},
        {"faults/split1/lane", true, 8000, "split=1"},
        {"faults/none/window", false, 1000, ""},
        {"faults/split1/window", false, 1000, "split=1"},
        {"faults/none/paced", false, 150, "", 3000, 20},
        {"faults/split1/paced", false, 150, "split=1", 3000, 20},
    };
    for (const Subject &subject : subjects) {
        benchmark::RegisterBenchmark(subject.name, Stream, subject.blLane, subject.Sales, subject.faults, subject.Rate,
                                     subject.Clients)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    const std::vector<Ratio> ratios = {
        {"split, duplicate, drop, garble, line-end at 0.05 vs none, a lane", "faults/mix0.05/lane", "faults/none/lane",
         1.2, "", -1},
        {"split=1 vs none, a lane (each line 2 or 3 sends)", "faults/split1/lane", "faults/none/lane", 0, "", -1},
        {"split=1 vs none, the window", "faults/split1/window", "faults/none/window", 0, "", -1},
        {"split=1 vs none, the window at --rate 3000, 20 clients", "faults/split1/paced", "faults/none/paced", 1.05, "",
         -1},
    };
    return RunBenchmarks(argc, argv, ratios);
}
