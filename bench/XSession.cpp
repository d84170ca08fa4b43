#include "bench/XSession.h"

#include <X11/extensions/Xdamage.h>
#include <X11/extensions/XTest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

XSession::~XSession()
{
    if (display)
        XCloseDisplay(display);
}

bool XSession::Open()
{
    display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int event, error, major, minor;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
        return false;
    if (!XDamageQueryExtension(display, &damageEvent, &error))
        return false;
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    return true;
}

void XSession::Expect()
{
    XSync(display, False);
    while (XPending(display)) {
        XEvent ev;
        XNextEvent(display, &ev);
    }
    seen.clear();
}

bool XSession::Shown(Window *window, Clock::time_point *at)
{
    while (XPending(display)) {
        XEvent ev;
        XNextEvent(display, &ev);
        const auto now = Clock::now();
        if (ev.type == CreateNotify) {
            // Damage is asked for as soon as the window exists, long before
            // the program can have drawn: it draws only after its map is exposed.
            XDamageCreate(display, ev.xcreatewindow.window, XDamageReportNonEmpty);
            seen[ev.xcreatewindow.window];
        } else if (ev.type == MapNotify) {
            Seen &s = seen[ev.xmap.window];
            if (!s.mapped)
                s.mapped = true, s.mappedAt = now;
        } else if (ev.type == damageEvent + XDamageNotify) {
            const auto *d = reinterpret_cast<XDamageNotifyEvent *>(&ev);
            Seen &s = seen[d->drawable];
            if (!s.drawn)
                s.drawn = true, s.drawnAt = now;
            XDamageSubtract(display, d->damage, None, None);
        }
    }
    XFlush(display);
    for (const auto &[w, s] : seen) {
        if (s.mapped && s.drawn) {
            *window = w;
            *at = std::max(s.mappedAt, s.drawnAt);
            return true;
        }
    }
    return false;
}

int XSession::Fd() const
{
    return ConnectionNumber(display);
}

bool XSession::Origin(Window window, int *x, int *y)
{
    Window child;
    return XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, x, y, &child);
}

void XSession::MoveTo(int x, int y)
{
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
}

void XSession::Button(bool press)
{
    XTestFakeButtonEvent(display, 1, press ? True : False, CurrentTime);
    XFlush(display);
}

pid_t Spawn(const std::vector<std::string> &args, int *out, int *in)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipefd[2] = {-1, -1};
    int inputfd[2] = {-1, -1};
    if (out) {
        if (::pipe2(pipefd, O_CLOEXEC) < 0)
            return -1;
        posix_spawn_file_actions_adddup2(&actions, pipefd[1], STDOUT_FILENO);
    }
    if (in && ::pipe2(inputfd, O_CLOEXEC) < 0) {
        for (int fd : pipefd)
            if (fd >= 0)
                ::close(fd);
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    if (in) {
        posix_spawn_file_actions_adddup2(&actions, inputfd[0], STDIN_FILENO);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        ::close(pipefd[1]);
        *out = pipefd[0];
    }
    if (in) {
        ::close(inputfd[0]);
        *in = inputfd[1];
    }
    return pid;
}

void Stop(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        SleepMs(10);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

int Connect(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ReadExactly(int fd, const std::string &expected, int timeoutMs, Clock::time_point *at, std::string *got,
                 size_t mark, Clock::time_point *markAt)
{
    std::string buffer;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (buffer.size() < expected.size()) {
        const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, left) <= 0)
            break;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, expected.size() - buffer.size()), 0);
        if (n <= 0)
            break;
        const bool before = buffer.size() >= mark;
        buffer.append(chunk, size_t(n));
        const auto now = Clock::now();
        if (at)
            *at = now;
        if (markAt && !before && buffer.size() >= mark)
            *markAt = now;
    }
    if (got)
        *got = buffer;
    return buffer == expected;
}

namespace {

long StatusField(const std::string &path, const char *name)
{
    std::ifstream in(path);
    std::string line;
    const size_t len = std::strlen(name);
    while (std::getline(in, line))
        if (line.compare(0, len, name) == 0)
            return std::stol(line.substr(len));
    return -1;
}

} // namespace

long ResidentKiB(pid_t pid)
{
    return StatusField("/proc/" + std::to_string(pid) + "/status", "VmRSS:");
}

long ProportionalKiB(pid_t pid)
{
    return StatusField("/proc/" + std::to_string(pid) + "/smaps_rollup", "Pss:");
}

long long CpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses and may hold blanks.
    std::istringstream fields(all.substr(all.rfind(')') + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15) {
            stime = std::stoll(field);
            break;
        }
    }
    return utime + stime;
}

long long WakeUps(pid_t pid)
{
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    long long total = 0;
    if (DIR *d = ::opendir(dir.c_str())) {
        while (dirent *e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            const std::string status = dir + "/" + e->d_name + "/status";
            total += StatusField(status, "voluntary_ctxt_switches:") + StatusField(status, "nonvoluntary_ctxt_switches:");
        }
        ::closedir(d);
    }
    return total;
}

void SleepMs(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string ProgramDir()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe(path, n > 0 ? size_t(n) : 0);
    return exe.substr(0, exe.rfind('/'));
}

Browsers::~Browsers()
{
    stop = true;
    if (reader.joinable())
        reader.join();
    for (const int fd : fds)
        ::close(fd);
}

bool Browsers::Open(unsigned short port, const std::string &path, int count, int timeoutMs)
{
    const std::string handshake = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
                                  + "\r\nOrigin: http://127.0.0.1:" + std::to_string(port)
                                  + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (int i = 0; i < count; ++i) {
        // The till may still be starting its pages.
        int fd = -1;
        while ((fd = Connect(port)) < 0 && Clock::now() < deadline)
            SleepMs(1);
        if (fd < 0 || ::send(fd, handshake.data(), handshake.size(), MSG_NOSIGNAL) != ssize_t(handshake.size()))
            return false;
        fds.push_back(fd);
        std::string answer;
        while (answer.find("\r\n\r\n") == std::string::npos) {
            const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
            pollfd p{fd, POLLIN, 0};
            char byte;
            if (left <= 0 || ::poll(&p, 1, left) <= 0 || ::recv(fd, &byte, 1, 0) != 1)
                return false;
            answer += byte;
        }
        if (answer.rfind("HTTP/1.1 101", 0) != 0)
            return false;
    }
    reader = std::thread([this] {
        std::vector<pollfd> polled;
        for (const int fd : fds)
            polled.push_back({fd, POLLIN, 0});
        char chunk[65536];
        while (!stop) {
            if (::poll(polled.data(), polled.size(), 50) <= 0)
                continue;
            for (pollfd &p : polled) {
                if (!(p.revents & POLLIN))
                    continue;
                const ssize_t n = ::recv(p.fd, chunk, sizeof chunk, 0);
                if (n > 0)
                    received += n;
                else
                    p.fd = -1; // ended: poll leaves it out
            }
        }
    });
    return true;
}
