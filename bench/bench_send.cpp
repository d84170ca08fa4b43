// One action sent to a running till and its answer read: tilvara --send
// against socat sending the same line on the same control socket, each
// started as a program of its own, from just before it is spawned until it
// has ended and its answer has been read whole.
//
// The till runs offscreen with --control for the whole benchmark, in the
// XDG_RUNTIME_DIR that bench.sh gives it; "clear" changes nothing of its
// state, so that every round is the same.

#include "bench/BenchMain.h"
#include "bench/XSession.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Far from 8081 and from the lanes' ports: the till's stream is not used.
const char *const kPort = "29990";

std::string ControlSocket()
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::string(runtime ? runtime : "") + "/tilvara-control";
}

// Runs the program with `input` on its standard input; true when it ended
// with status 0 and wrote exactly `answer`.
bool RunClient(const std::vector<std::string> &args, const std::string &input, const std::string &answer)
{
    int out = -1, in = -1;
    const pid_t pid = Spawn(args, &out, &in);
    if (pid < 0) {
        for (int fd : {out, in})
            if (fd >= 0)
                ::close(fd);
        return false;
    }
    if (!input.empty() && ::write(in, input.data(), input.size()) != ssize_t(input.size()))
        ::kill(pid, SIGKILL);
    ::close(in);
    std::string got;
    char buffer[256];
    ssize_t n;
    while ((n = ::read(out, buffer, sizeof buffer)) > 0)
        got.append(buffer, size_t(n));
    ::close(out);
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == answer;
}

void Send(benchmark::State &state, const std::vector<std::string> &args, const std::string &input)
{
    for (auto _ : state) {
        const Clock::time_point started = Clock::now();
        if (!RunClient(args, input, "ok\n")) {
            state.SkipWithError("the client did not end with the answer ok");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (!std::getenv("XDG_RUNTIME_DIR")) {
        std::fprintf(stderr, "bench_send: needs an XDG_RUNTIME_DIR of its own for the till's control socket\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const std::string program = ProgramDir() + "/tilvara";
    const pid_t till = Spawn({program, "--control", "--listen", "127.0.0.1", "--port", kPort});
    if (till < 0 || !RunClient({program, "--wait-ready", "--timeout", "30"}, "", "")) {
        std::fprintf(stderr, "bench_send: the till with --control did not become ready within 30 s\n");
        Stop(till);
        return 2;
    }
    const std::string socket = "UNIX-CONNECT:" + ControlSocket();
    benchmark::RegisterBenchmark("send/tilvara", Send, std::vector<std::string>{program, "--send", "clear"}, "")
        ->Iterations(20)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("send/socat", Send, std::vector<std::string>{"/usr/bin/socat", "-t", "5", "-", socket},
                                 "clear\n")
        ->Iterations(20)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    const std::vector<Ratio> ratios = {
        {"--send ACTION vs socat, answer read", "send/tilvara", "send/socat", 1.5, "", -1},
    };
    const int status = RunBenchmarks(argc, argv, ratios);
    Stop(till);
    return status;
}
