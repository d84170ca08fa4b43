/*
 * Closes the descriptors still held; Take leaves -1, which the destructor skips.
 */
#include "tests/shared/RawSockets.h"

#include <utility>

#include <unistd.h>

RawSockets::~RawSockets()
{
    for (int fd : fds)
        if (fd >= 0)
            ::close(fd);
}

int RawSockets::Take(size_t i)
{
    return std::exchange(fds[i], -1);
}
