/*
 * Splits the process's soft descriptor limit between clients and a reserve, reading the limit
 * afresh on each call so that a raised one counts at once.
 */
#include "base/DescriptorBudget.h"

#include <algorithm>
#include <climits>

#include <sys/resource.h>

namespace DescriptorBudget {

void RaiseLimit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

qint64 Limit()
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return qint64(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
    return INT_MAX;
}

// A limit of 100 keeps 50, 1024 keeps 256 and 4096 keeps 1024.
qint64 Reserve(qint64 limit)
{
    // At least half of a small limit stays for clients.
    return std::max(std::min<qint64>(256, limit / 2), limit / 4);
}

int ClientLimit()
{
    const qint64 limit = Limit();
    return int(std::max<qint64>(0, limit - Reserve(limit)));
}

bool MayTake(qintptr descriptor)
{
    const qint64 limit = Limit();
    // With a limit of 1024 the reserve is 256, so 895 passes and 896 does not.
    return descriptor < limit - Reserve(limit) / 2;
}

} // namespace DescriptorBudget
