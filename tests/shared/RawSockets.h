#pragma once

#include <cstddef>
#include <vector>

// Connections closed when the test ends, whichever way it ends; a test that
// closes one itself takes it out with Take.
struct RawSockets {
    RawSockets() = default;
    RawSockets(const RawSockets &) = delete;
    RawSockets &operator=(const RawSockets &) = delete;
    ~RawSockets();
    int Take(size_t i);

    std::vector<int> fds;
};
