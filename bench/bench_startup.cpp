// Start-up, memory and idle of the till against the least Qt program with
// the same fixed window and a server on the same port, each started as a
// program of its own on the benchmark's X display.
//
// Start-up runs from just before the program is spawned until its window is
// mapped and drawn into and port 8081 accepts a connection, whichever comes
// later. Memory is read one second after that. Idle counts CPU ticks and
// wake-ups (context switches of all threads) over three seconds with a
// client connected; the till has rung up and cancelled one sale first.

#include "bench/BenchMain.h"
#include "bench/Till.h"
#include "bench/XSession.h"

#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace {

// The one X connection that the whole benchmark shares. main must open it before any benchmark
// runs, since StartAndWait, Click and Idle all go through it.
XSession g_x;
const unsigned short kPort = 8081;

// One started program with its process, the client connected to it, its window and the two times
// the start-up is taken from. There is no destructor, so each way out of a benchmark has to call
// End, or the program would still hold the port when the next one starts.
struct Started
{
    pid_t pid = -1;
    int client = -1;
    Window window = 0;
    Clock::time_point spawned, ready;

    // Works on a half-filled record too: a client that never connected is still -1 and is not
    // closed. Resetting both fields keeps a second call from closing a descriptor number that may
    // since belong to something else.
    void End()
    {
        if (client >= 0)
            ::close(client);
        Stop(pid);
        client = -1;
        pid = -1;
    }
};

// On false the record may already hold a running process or a connected client, so the caller must
// call End then as well.
bool StartAndWait(const std::string &program, Started *s)
{
    g_x.Expect();
    s->spawned = Clock::now();
    s->pid = Spawn({program});
    if (s->pid < 0)
        return false;
    // The window and the port may become ready in either order. Each is tried until it first
    // succeeds and then left alone, so its time is not overwritten while the other is awaited.
    bool shown = false, listening = false;
    Clock::time_point shownAt, listeningAt;
    const auto deadline = s->spawned + std::chrono::seconds(30);
    while (!(shown && listening)) {
        if (Clock::now() > deadline)
            return false;
        if (!shown)
            shown = g_x.Shown(&s->window, &shownAt);
        // The connection that proves the port open is kept: it is the client that Idle reads the
        // sale from and leaves connected while it counts.
        if (!listening && (s->client = Connect(kPort)) >= 0) {
            listening = true;
            listeningAt = Clock::now();
        }
        if (!(shown && listening)) {
            pollfd p{g_x.Fd(), POLLIN, 0};
            // 200,000 ns, so 0.2 ms at most. An X event ends the wait early, but a port that
            // starts to listen sends none, so the connection has to be retried on a short timeout.
            const timespec wait{0, 200 * 1000};
            ::ppoll(&p, 1, &wait, nullptr);
        }
    }
    // A port open after 150 ms and a window shown after 180 ms give a start-up of 180 ms.
    s->ready = std::max(shownAt, listeningAt);
    return true;
}

// Takes screen coordinates, so callers add the window's origin. The pauses keep the move, the
// press and the release apart in time.
void Click(int x, int y)
{
    g_x.MoveTo(x, y);
    SleepMs(15);
    g_x.Button(true);
    SleepMs(20);
    g_x.Button(false);
}

void Startup(benchmark::State &state, const std::string &program)
{
    for (auto _ : state) {
        Started s;
        if (!StartAndWait(program, &s)) {
            s.End();
            state.SkipWithError("the program did not show its window and listen");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(s.ready - s.spawned).count());
        // Counted from the ready time, not from now, so every program has its memory read at the
        // same age. The iteration time is already set, so this second is not part of it.
        std::this_thread::sleep_until(s.ready + std::chrono::seconds(1));
        state.counters["rss_MiB"] = ResidentKiB(s.pid) / 1024.0;
        state.counters["pss_MiB"] = ProportionalKiB(s.pid) / 1024.0;
        s.End();
    }
}

// The result is in the two counters; the iteration time is just the fixed length of the counting
// window.
void Idle(benchmark::State &state, const std::string &program, bool sale)
{
    for (auto _ : state) {
        Started s;
        if (!StartAndWait(program, &s)) {
            s.End();
            state.SkipWithError("the program did not show its window and listen");
            return;
        }
        if (sale) {
            int x, y;
            g_x.Origin(s.window, &x, &y);
            Click(x + till::kItemX, y + till::kItemY);
            // Waiting up to 5 s for the exact bytes shows that the item was rung up before cancel
            // is clicked.
            const bool item = ReadExactly(s.client, till::kStartLine + till::kItemLine, 5000, nullptr);
            Click(x + till::kCancelX, y + till::kCancelY);
            if (!item || !ReadExactly(s.client, till::kCancelLine, 5000, nullptr)) {
                s.End();
                state.SkipWithError("the sale did not reach the client");
                return;
            }
        }
        // Lets the work of starting and of the sale die down before the first reading.
        SleepMs(1000);
        // Both readings are running totals, so only the difference counts: 12 ticks before and 13
        // after give 1.
        const long long ticks = CpuTicks(s.pid), wakeups = WakeUps(s.pid);
        SleepMs(3000);
        state.counters["ticks"] = double(CpuTicks(s.pid) - ticks);
        state.counters["wakeups"] = double(WakeUps(s.pid) - wakeups);
        state.SetIterationTime(3.0);
        s.End();
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (!g_x.Open()) {
        std::fprintf(stderr, "bench_startup: needs an X display with the XTest and DAMAGE extensions\n");
        return 2;
    }
    // A foreign listener would accept StartAndWait's connection at once, and the start-up would
    // then be timed by the window alone.
    if (const int fd = Connect(kPort); fd >= 0) {
        ::close(fd);
        std::fprintf(stderr, "bench_startup: port %u is taken; stop whatever holds it\n", unsigned(kPort));
        return 2;
    }
    const std::string dir = ProgramDir();
    const std::string tillProgram = dir + "/tilvara";
    const std::string reference = dir + "/bench_ref_window";
    const std::string referenceWebKit = dir + "/bench_ref_window_webkit";
    const std::string referenceText = dir + "/bench_ref_window_text";
    const std::string referenceNoGl = dir + "/bench_ref_window_nogl";

    const auto startup = [](const char *name, const std::string &program) {
        benchmark::RegisterBenchmark(name, [program](benchmark::State &state) { Startup(state, program); })
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    startup("startup/till", tillProgram);
    startup("startup/reference", reference);
    startup("startup/reference-linking-webkit", referenceWebKit);
    startup("startup/reference-showing-text", referenceText);
    startup("startup/reference-without-gl", referenceNoGl);
    const auto idle = [](const char *name, const std::string &program, bool sale) {
        // Each repetition starts a fresh program. The lambda copies its arguments because it runs
        // later, inside RunBenchmarks.
        benchmark::RegisterBenchmark(name, [program, sale](benchmark::State &state) { Idle(state, program, sale); })
            ->Iterations(1)
            ->Repetitions(3)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    idle("idle/till", tillProgram, true);
    // No sale here: the click positions and the awaited lines are the till's own.
    idle("idle/reference", reference, false);

    // The names must match those registered above, and the counter names those set in Startup and
    // Idle.
    const std::vector<Ratio> ratios = {
        {"start-up", "startup/till", "startup/reference", 1.15, {}},
        {"resident memory 1 s later", "startup/till", "startup/reference", 1.15, "rss_MiB"},
        {"proportional memory 1 s later", "startup/till", "startup/reference", 0, "pss_MiB"},
        {"start-up, reference linking WebKit", "startup/reference-linking-webkit", "startup/reference", 0, {}},
        {"memory, reference linking WebKit", "startup/reference-linking-webkit", "startup/reference", 0, "rss_MiB"},
        {"start-up, reference showing one text", "startup/reference-showing-text", "startup/reference", 0, {}},
        {"start-up against a reference without GL", "startup/till", "startup/reference-without-gl", 0, {}},
        {"memory against a reference without GL", "startup/till", "startup/reference-without-gl", 0, "rss_MiB"},
        {"idle CPU ticks in 3 s", "idle/till", "idle/reference", 0, "ticks", 1},
        {"idle wake-ups in 3 s", "idle/till", "idle/reference", 0, "wakeups", 0},
    };
    return RunBenchmarks(argc, argv, ratios);
}
