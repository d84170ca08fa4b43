// Driving through the control channel: 10,000 actions piped into it at
// --speed 0, far ahead of their answers, against the same actions run from
// a --script at --speed 0. Both tills are the real program, started before
// the clock runs, which runs, for both alike, from the first byte of the
// stream to its last, and for the channel until every answer is back too.

#include "bench/BenchMain.h"
#include "bench/XSession.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kActions = 10000;
constexpr int kTimeoutMs = 120000;

// Sales of 1 to 3 items, each paid exactly, kActions lines in all.
std::string Actions()
{
    std::string actions;
    int lines = 0;
    for (int sale = 0; lines < kActions; ++sale) {
        const int items = std::min(sale % 3 + 1, kActions - lines - 1);
        for (int i = 0; i < items; ++i, ++lines)
            actions += i % 2 ? "item Tea\n" : "item Coffee\n";
        actions += items > 0 ? "cash\n" : "clear\n";
        ++lines;
    }
    return actions;
}

const std::string g_actions = Actions();
std::string g_script;   // the file of the actions
std::string g_control;  // the channel's socket
std::string g_stream;   // the stream they give, from the script's first run

unsigned short FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    unsigned short port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

int ConnectControl()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, g_control.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// Retries connect until it succeeds or the till has had long enough.
template <typename F>
int Await(F connect)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    int fd;
    while ((fd = connect()) < 0 && Clock::now() < deadline)
        SleepMs(5);
    return fd;
}

// One till: spawned, its stream client connected, and for the channel its
// first answer read, before the clock runs.
struct Till
{
    pid_t pid = -1;
    int stream = -1;
    int control = -1;
    std::string received;
    std::string answers;

    ~Till()
    {
        for (int fd : {stream, control})
            if (fd >= 0)
                ::close(fd);
        Stop(pid);
    }

    bool Start(bool blControl)
    {
        const unsigned short port = FreePort();
        std::vector<std::string> args = {ProgramDir() + "/tilvara", "--listen", "127.0.0.1", "--port",
                                         std::to_string(port), "--speed", "0"};
        if (blControl)
            args.insert(args.end(), {"--control"});
        else
            args.insert(args.end(), {"--script", g_script, "--wait-clients", "1", "--exit"});
        pid = Spawn(args);
        stream = Await([port] { return Connect(port); });
        if (pid < 0 || stream < 0)
            return false;
        if (!blControl)
            return true;
        control = Await(ConnectControl);
        // Ready once it answers a blank line.
        return control >= 0 && ::send(control, "\n", 1, MSG_NOSIGNAL) == 1 && Read(control, answers, 1)
            && answers == "ok\n";
    }

    // Reads fd into text until it holds lines more lines.
    static bool Read(int fd, std::string &text, int lines)
    {
        char chunk[65536];
        for (int seen = 0; seen < lines;) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0)
                return false;
            for (ssize_t i = 0; i < got; ++i)
                seen += chunk[i] == '\n';
            text.append(chunk, size_t(got));
        }
        return true;
    }

    // The script's stream, from its first byte until the till ends it.
    bool ReadScript(double &seconds)
    {
        char chunk[65536];
        Clock::time_point first;
        Clock::time_point last;
        for (;;) {
            const ssize_t got = ::recv(stream, chunk, sizeof chunk, 0);
            if (got <= 0)
                break;
            last = Clock::now();
            if (received.empty())
                first = last;
            received.append(chunk, size_t(got));
            // Once the first run has said how long the stream is, its end
            // is its last byte, not the till's orderly end after it.
            if (!g_stream.empty() && received.size() >= g_stream.size())
                break;
        }
        seconds = std::chrono::duration<double>(last - first).count();
        return !received.empty();
    }

    // Pipes every action in, reading the stream and the answers as they
    // come, until both are whole.
    bool DriveControl(double &seconds)
    {
        Clock::time_point first;
        answers.clear();
        size_t written = 0;
        char chunk[65536];
        int answered = 0;
        while (answered < kActions || received.size() < g_stream.size()) {
            pollfd fds[2] = {{control, short(POLLIN | (written < g_actions.size() ? POLLOUT : 0)), 0},
                             {stream, POLLIN, 0}};
            if (::poll(fds, 2, kTimeoutMs) <= 0)
                return false;
            if (fds[0].revents & POLLOUT) {
                const ssize_t sent = ::send(control, g_actions.data() + written, g_actions.size() - written,
                                            MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent > 0)
                    written += size_t(sent);
            }
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t got = ::recv(fds[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
                if (got <= 0)
                    return false;
                if (i == 0) {
                    for (ssize_t c = 0; c < got; ++c)
                        answered += chunk[c] == '\n';
                    answers.append(chunk, size_t(got));
                } else {
                    if (received.empty())
                        first = Clock::now();
                    received.append(chunk, size_t(got));
                }
            }
        }
        seconds = std::chrono::duration<double>(Clock::now() - first).count();
        return true;
    }
};

void Script(benchmark::State &state)
{
    for (auto _ : state) {
        Till till;
        double seconds = 0;
        if (!till.Start(false) || !till.ReadScript(seconds)) {
            state.SkipWithError("the till did not run the script");
            return;
        }
        if (till.received.substr(0, g_stream.size()) != g_stream) {
            state.SkipWithError("the script gave another stream than its first run");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["actions_per_s"] = benchmark::Counter(kActions, benchmark::Counter::kIsIterationInvariantRate);
}

void Control(benchmark::State &state)
{
    for (auto _ : state) {
        Till till;
        double seconds = 0;
        if (!till.Start(true) || !till.DriveControl(seconds)) {
            state.SkipWithError("the channel did not answer every action");
            return;
        }
        std::string ok;
        for (int i = 0; i < kActions; ++i)
            ok += "ok\n";
        if (till.answers != ok || till.received != g_stream) {
            state.SkipWithError("the channel's answers or stream differ from the script's");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["actions_per_s"] = benchmark::Counter(kActions, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

int main(int argc, char **argv)
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime) {
        std::fprintf(stderr, "bench_control: XDG_RUNTIME_DIR names no folder of the user's own\n");
        return 1;
    }
    g_control = std::string(runtime) + "/tilvara-control";
    g_script = std::string(runtime) + "/bench_control.till";
    std::ofstream(g_script) << g_actions;
    // The script's first, untimed run gives the stream that both must give.
    {
        Till first;
        double seconds = 0;
        if (!first.Start(false) || !first.ReadScript(seconds)) {
            std::fprintf(stderr, "bench_control: the till did not run the script\n");
            return 1;
        }
        g_stream = first.received;
    }
    for (auto [name, run] : {std::pair{"control/script", Script}, std::pair{"control/channel", Control}})
        benchmark::RegisterBenchmark(name, run)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    const std::vector<Ratio> ratios = {
        {"10,000 actions piped in, against a script", "control/channel", "control/script", 1.0, "", -1},
    };
    const int status = RunBenchmarks(argc, argv, ratios);
    std::remove(g_script.c_str());
    return status;
}
