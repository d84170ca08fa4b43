#pragma once

#include <atomic>
#include <thread>

// What the drivers of the window benchmarks share: programs started on the
// benchmark's X display, the moment their window is first drawn, clicks sent
// as real X input (XTest), loopback clients and readings from /proc.

#include <X11/Xlib.h>

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

class XSession
{
public:
    ~XSession();
    // Opens $DISPLAY; false without it or without the XTest and DAMAGE extensions.
    bool Open();

    // Forgets the windows seen so far; call right before starting a program.
    void Expect();
    // Handles the X events that have arrived. A window counts as shown once
    // it is mapped and has been drawn into; returns true when one is.
    bool Shown(Window *window, Clock::time_point *at);
    int Fd() const;

    bool Origin(Window window, int *x, int *y);
    void MoveTo(int x, int y);
    void Button(bool press);

private:
    struct Seen
    {
        bool mapped = false;
        bool drawn = false;
        Clock::time_point mappedAt, drawnAt;
    };
    Display *display = nullptr;
    int damageEvent = 0;
    std::map<Window, Seen> seen;
};

// Starts the program with the benchmark's environment; with `out`, its
// standard output comes through a pipe, with `in` its standard input.
pid_t Spawn(const std::vector<std::string> &args, int *out = nullptr, int *in = nullptr);
// Ends a program that Spawn started, and waits for it.
void Stop(pid_t pid);

// A connected loopback client of the port, or -1.
int Connect(unsigned short port);

// What a browser's page does on the till's --web port: opens the WebSocket
// feed at path (e.g. "/live?lane=1") and reads every message, on a thread of
// its own, until it is destroyed. Open() is false when the till did not
// switch the connection to a WebSocket within timeoutMs.
class Browsers
{
public:
    ~Browsers();
    bool Open(unsigned short port, const std::string &path, int count, int timeoutMs = 10000);
    // Bytes read so far, by all of them.
    long long Received() const { return received; }

private:
    std::vector<int> fds;
    std::thread reader;
    std::atomic<bool> stop{false};
    std::atomic<long long> received{0};
};

// Reads from a client socket until `expected` has come whole; `at` is when
// its last byte arrived, `markAt` when its first `mark` bytes had. False on a
// time-out or on other bytes.
bool ReadExactly(int fd, const std::string &expected, int timeoutMs, Clock::time_point *at, std::string *got = nullptr,
                 size_t mark = 0, Clock::time_point *markAt = nullptr);

// Resident and proportional set size of the process, in KiB.
long ResidentKiB(pid_t pid);
long ProportionalKiB(pid_t pid);
// User plus system CPU ticks of the whole process.
long long CpuTicks(pid_t pid);
// Context switches of all its threads: each one is a wake-up.
long long WakeUps(pid_t pid);

void SleepMs(int ms);
std::string ProgramDir();
