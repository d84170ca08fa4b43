#pragma once

#include <functional>
#include <memory>
#include <unordered_map>

class QSocketNotifier;

// One readiness notifier for every epoll set of a thread. Qt's dispatcher
// polls each descriptor it watches on every pass of the event loop, so a
// store of a thousand servers, each with its set, would cost a thousand
// descriptors a pass; nested in this hub's own set they cost one. A set is
// reported while it has events ready, as Qt would report its descriptor.
class EpollHub
{
public:
    // Calls onEvents on this thread's event loop whenever epollFd has events
    // ready; false with errno set when the set cannot be watched. Remove
    // before the set is closed.
    static bool Add(int epollFd, std::function<void()> onEvents);
    static void Remove(int epollFd);

private:
    EpollHub();
    ~EpollHub();
    void OnReady();

    int hubFd = -1;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unordered_map<int, std::function<void()>> members;
};
