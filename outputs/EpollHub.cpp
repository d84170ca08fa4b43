#include "outputs/EpollHub.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <sys/epoll.h>
#include <unistd.h>

namespace {

// Each thread's hub, made for its first set and gone with its last, so that
// it never outlives the thread's event loop.
thread_local EpollHub *threadHub = nullptr;

constexpr int ReadyPerTurn = 256;

} // namespace

EpollHub::EpollHub()
    : hubFd(::epoll_create1(EPOLL_CLOEXEC))
{
    if (hubFd < 0)
        return;
    notifier = std::make_unique<QSocketNotifier>(hubFd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { OnReady(); });
}

EpollHub::~EpollHub()
{
    notifier.reset();
    if (hubFd >= 0)
        ::close(hubFd);
}

bool EpollHub::Add(int epollFd, std::function<void()> onEvents)
{
    if (!threadHub)
        threadHub = new EpollHub;
    EpollHub &hub = *threadHub;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = epollFd;
    if (hub.hubFd < 0 || ::epoll_ctl(hub.hubFd, EPOLL_CTL_ADD, epollFd, &event) != 0) {
        const int error = hub.hubFd < 0 ? EMFILE : errno;
        if (hub.members.empty()) {
            delete threadHub;
            threadHub = nullptr;
        }
        errno = error;
        return false;
    }
    hub.members[epollFd] = std::move(onEvents);
    return true;
}

void EpollHub::Remove(int epollFd)
{
    if (!threadHub || threadHub->members.erase(epollFd) == 0)
        return;
    ::epoll_ctl(threadHub->hubFd, EPOLL_CTL_DEL, epollFd, nullptr);
    if (threadHub->members.empty()) {
        delete threadHub;
        threadHub = nullptr;
    }
}

void EpollHub::OnReady()
{
    epoll_event ready[ReadyPerTurn];
    int count;
    do {
        count = ::epoll_wait(hubFd, ready, ReadyPerTurn, 0);
    } while (count < 0 && errno == EINTR);
    // A member's handler may remove members, itself or others, and the last
    // one takes the hub with it: look each one up afresh, on the thread's
    // hub, which is this one while it has members.
    std::vector<int> sets;
    sets.reserve(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        sets.push_back(ready[i].data.fd);
    for (const int set : sets) {
        if (!threadHub)
            return;
        const auto member = threadHub->members.find(set);
        if (member == threadHub->members.end())
            continue;
        // A copy: the handler may remove its own entry.
        const std::function<void()> onEvents = member->second;
        onEvents();
    }
}
