// Click to wire: from the release of a mouse button over an item button,
// sent as real X input, until a loopback client has read the item line. The
// till is the real program; the reference is a bare window whose one push
// button writes the same line to the same kind of client. Each click is the
// first item of a sale, so the till writes the start line right before it;
// the sale is cancelled between clicks, untimed.
//
// Two more pairs of references write a start line and then, from the event
// loop, the item line, as the till does, with Nagle's algorithm on and off:
// once to a client that acknowledges at once, once to one that acknowledges
// late. The gap_us column is the median time between the start line and the
// item line at the client (0: both came in one read).
//
// A second till, with --web, has ten browsers' pages open on its live view
// (each a reader of the page's WebSocket that takes every message), and its
// click is timed at its TCP client the same way; so is a third one's, which
// writes its texts from examples/formats/tilvara.fmt (--format).

#include "base/DescriptorBudget.h"
#include "bench/BenchMain.h"
#include "bench/Till.h"
#include "bench/XSession.h"

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

XSession g_x;

struct Target
{
    pid_t pid = -1;
    int client = -1;
    int buttonX = 0, buttonY = 0;       // on the screen
    int cancelX = -1, cancelY = -1;     // the till only
    std::string expected, afterCancel;
    bool delaysAcks = false; // the client acknowledges late, as a busy receiver does
    // A client that gets the same lines last: once it has the cancel line,
    // the till has written to every client and is idle again.
    int last = -1;
};

Target g_till;
Target g_webTill;
Target g_formatTill;
constexpr unsigned short kWebTillPort = 8082;
constexpr unsigned short kFormatTillPort = 8083;
constexpr unsigned short kWebPort = 8090;
constexpr int kBrowsers = 10;
std::map<std::string, Target> g_refs;
std::vector<int> g_idle; // the till's clients that never read

constexpr int kManyClients = 10000;
constexpr int kFewClients = 5;

// Closes with a reset, so that neither end waits out a closed state and the
// ports are free for the next run at once.
void CloseAbruptly(int fd)
{
    const linger abrupt{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
    ::close(fd);
}

bool WaitShown(Window *window, pid_t pid)
{
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    Clock::time_point at;
    while (Clock::now() < deadline) {
        if (g_x.Shown(window, &at))
            return true;
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return false;
        SleepMs(1);
    }
    return false;
}

// One timed click: press, a human pause, then the release that clicks.
// `gap` is how long the item line came after the start line, for targets
// that write both.
bool TimedClick(const Target &t, double *seconds, double *gap = nullptr)
{
    g_x.MoveTo(t.buttonX, t.buttonY);
    SleepMs(15);
    g_x.Button(true);
    SleepMs(25);
    if (t.delaysAcks) {
        // Out of quick-acknowledgement mode: the kernel then holds the
        // client's acknowledgements back for up to tens of milliseconds.
        int off = 0;
        ::setsockopt(t.client, IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off);
    }
    const auto t0 = Clock::now();
    g_x.Button(false);
    Clock::time_point t1, startLineAt;
    const bool both = t.expected.size() > till::kItemLine.size();
    if (!ReadExactly(t.client, t.expected, 5000, &t1, nullptr, both ? till::kStartLine.size() : 0, &startLineAt))
        return false;
    *seconds = std::chrono::duration<double>(t1 - t0).count();
    if (gap)
        *gap = both ? std::chrono::duration<double>(t1 - startLineAt).count() : 0;
    if (t.cancelX >= 0) {
        g_x.MoveTo(t.cancelX, t.cancelY);
        SleepMs(15);
        g_x.Button(true);
        SleepMs(10);
        g_x.Button(false);
        if (!ReadExactly(t.client, t.afterCancel, 5000, nullptr))
            return false;
        if (t.last >= 0 && t.last != t.client
            && !ReadExactly(t.last, t.expected + t.afterCancel, 20000, nullptr))
            return false;
    }
    SleepMs(15);
    return true;
}

bool StartTill(const std::vector<std::string> &args, unsigned short port, Target &t)
{
    g_x.Expect();
    t.pid = Spawn(args);
    Window window;
    if (t.pid < 0 || !WaitShown(&window, t.pid))
        return false;
    for (int i = 0; i < 3000 && (t.client = Connect(port)) < 0; ++i)
        SleepMs(1);
    int x, y;
    if (t.client < 0 || !g_x.Origin(window, &x, &y))
        return false;
    t.buttonX = x + till::kItemX;
    t.buttonY = y + till::kItemY;
    t.cancelX = x + till::kCancelX;
    t.cancelY = y + till::kCancelY;
    t.expected = till::kStartLine + till::kItemLine;
    t.afterCancel = till::kCancelLine;
    double unused;
    return TimedClick(t, &unused); // also proves the client is accepted
}

bool StartReference(const std::string &program, const std::string &name, int x, int y,
                    const std::vector<std::string> &flags, bool delaysAcks = false)
{
    Target t;
    t.delaysAcks = delaysAcks;
    std::vector<std::string> args{program, std::to_string(x), std::to_string(y)};
    args.insert(args.end(), flags.begin(), flags.end());
    g_x.Expect();
    int out = -1;
    t.pid = Spawn(args, &out);
    if (t.pid < 0)
        return false;
    char line[64] = {};
    FILE *f = ::fdopen(out, "r");
    unsigned port = 0;
    if (!std::fgets(line, sizeof line, f) || std::sscanf(line, "port %u", &port) != 1)
        return false;
    std::fclose(f);
    Window window;
    if (!WaitShown(&window, t.pid) || (t.client = Connect((unsigned short)port)) < 0)
        return false;
    int wx, wy;
    g_x.Origin(window, &wx, &wy);
    t.buttonX = wx + 10 + 62;
    t.buttonY = wy + 10 + 60;
    const bool twoWrites = std::find(flags.begin(), flags.end(), "--two-writes") != flags.end();
    t.expected = (twoWrites ? till::kStartLine : std::string()) + till::kItemLine;
    g_refs[name] = t;
    // The first click also waits until the server has accepted the client.
    for (int i = 0; i < 100; ++i) {
        double unused;
        if (TimedClick(g_refs[name], &unused))
            return true;
    }
    return false;
}

// The till's clients, beyond the timed one, are connected and accepted.
bool ConnectIdle(int count)
{
    while (int(g_idle.size()) < count) {
        const int fd = Connect(8081);
        if (fd < 0)
            return false;
        g_idle.push_back(fd);
    }
    // Accepted in order: once the last one has a click's lines, all have.
    double unused;
    if (!TimedClick(g_till, &unused))
        return false;
    return ReadExactly(g_idle.back(), till::kStartLine + till::kItemLine + till::kCancelLine, 20000, nullptr);
}

void DropIdle(int keep)
{
    while (int(g_idle.size()) > keep) {
        CloseAbruptly(g_idle.back());
        g_idle.pop_back();
    }
}

void Clicks(benchmark::State &state, const Target *t)
{
    std::vector<double> gaps;
    for (auto _ : state) {
        double seconds, gap;
        if (!TimedClick(*t, &seconds, &gap)) {
            state.SkipWithError("the click did not bring the expected bytes");
            return;
        }
        state.SetIterationTime(seconds);
        gaps.push_back(gap);
    }
    // The median gap between the start line and the item line on the wire.
    std::sort(gaps.begin(), gaps.end());
    state.counters["gap_us"] = gaps.empty() ? 0 : gaps[gaps.size() / 2] * 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // Ten thousand clients of the till in this one process.
    DescriptorBudget::RaiseLimit();
    if (!g_x.Open()) {
        std::fprintf(stderr, "bench_click: needs an X display with the XTest and DAMAGE extensions\n");
        return 2;
    }
    if (const int fd = Connect(8081); fd >= 0) {
        ::close(fd);
        std::fprintf(stderr, "bench_click: port 8081 is taken; stop whatever holds it\n");
        return 2;
    }
    const std::string dir = ProgramDir();
    bool ok = StartTill({dir + "/tilvara"}, 8081, g_till);
    const std::string ref = dir + "/bench_ref_click";
    // Side by side on the 1600 x 1200 screen, none over another.
    ok = ok && ConnectIdle(kFewClients - 1);
    ok = ok && StartReference(ref, "reference", 700, 0, {});
    ok = ok && StartReference(ref, "two-writes-nagle", 900, 0, {"--two-writes"});
    ok = ok && StartReference(ref, "two-writes-nodelay", 1100, 0, {"--two-writes", "--nodelay"});
    ok = ok && StartReference(ref, "two-writes-nagle-late-acks", 1300, 0, {"--two-writes"}, true);
    ok = ok && StartReference(ref, "two-writes-nodelay-late-acks", 1450, 200, {"--two-writes", "--nodelay"}, true);
    ok = ok && StartReference(ref, "reference-till-look", 700, 500, {"--till-look"});
    ok = ok && StartReference(ref, "reference-till-look-message", 900, 500, {"--till-look", "--message"});
    // Below the first till, clear of the references.
    ok = ok
         && StartTill({dir + "/tilvara", "--port", std::to_string(kWebTillPort), "--web",
                       "127.0.0.1:" + std::to_string(kWebPort), "-geometry", "+0+620"},
                      kWebTillPort, g_webTill);
    // Beside it, the till's own texts from a template file.
    ok = ok
         && StartTill({dir + "/tilvara", "--port", std::to_string(kFormatTillPort), "--format",
                       FORMATS_DIR "/tilvara.fmt", "-geometry", "+990+700"},
                      kFormatTillPort, g_formatTill);
    Browsers browsers;
    ok = ok && browsers.Open(kWebPort, "/live?lane=1", kBrowsers);
    if (!ok) {
        std::fprintf(stderr, "bench_click: could not start the till and the references on the display\n");
    } else {
        const auto reg = [](const std::string &name, const Target *t) {
            benchmark::RegisterBenchmark(name.c_str(), [t](benchmark::State &state) { Clicks(state, t); })
                ->Iterations(20)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        };
        reg("click/till", &g_till);
        reg("click/till-web/10-browsers", &g_webTill);
        reg("click/till-format", &g_formatTill);
        for (const auto &[name, target] : g_refs)
            reg("click/" + name, &target);
        // Timed at the first client and at the last one.
        for (const bool atLast : {false, true}) {
            benchmark::RegisterBenchmark(atLast ? "click/till/10000/last" : "click/till/10000",
                                         [atLast](benchmark::State &state) {
                                             if (!ConnectIdle(kManyClients - 1)) {
                                                 state.SkipWithError("could not connect 10000 clients (is the "
                                                                     "descriptor limit high enough?)");
                                                 DropIdle(kFewClients - 1);
                                                 return;
                                             }
                                             Target many = g_till;
                                             many.last = g_idle.back();
                                             if (atLast)
                                                 std::swap(many.client, many.last);
                                             Clicks(state, &many);
                                             DropIdle(kFewClients - 1);
                                         })
                ->Iterations(20)
                ->UseManualTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }
    const std::vector<Ratio> ratios = {
        {"click to wire", "click/till", "click/reference", 1.0, {}},
        {"click to wire, 10000 clients against 5", "click/till/10000", "click/till", 1.2, {}},
        {"click to wire, --web with 10 browsers", "click/till-web/10-browsers", "click/till", 0, {}},
        {"click to wire, --format tilvara.fmt", "click/till-format", "click/till", 1.1, {}},
        {"the same, at the 10000th client", "click/till/10000/last", "click/till", 0, {}},
        {"reference, two writes, Nagle on", "click/two-writes-nagle", "click/reference", 0, {}},
        {"reference, two writes, TCP_NODELAY", "click/two-writes-nodelay", "click/reference", 0, {}},
        {"client acking late: Nagle on", "click/two-writes-nagle-late-acks", "click/reference", 0, {}},
        {"client acking late: TCP_NODELAY", "click/two-writes-nodelay-late-acks", "click/reference", 0, {}},
        {"reference with the till's button look", "click/reference-till-look", "click/reference", 0, {}},
        {"and the till's message area", "click/reference-till-look-message", "click/reference", 0, {}},
    };
    const int rc = ok ? RunBenchmarks(argc, argv, ratios) : 1;
    for (auto &[name, target] : g_refs) {
        ::close(target.client);
        Stop(target.pid);
    }
    DropIdle(0);
    ::close(g_till.client);
    Stop(g_till.pid);
    for (Target *other : {&g_webTill, &g_formatTill}) {
        if (other->pid >= 0) {
            ::close(other->client);
            Stop(other->pid);
        }
    }
    // Every browser saw the clicks.
    if (ok && browsers.Received() == 0) {
        std::fprintf(stderr, "bench_click: the browsers of --web heard nothing\n");
        return 1;
    }
    return rc;
}
