/*
 * Reads and sets the calling thread's processor through the Linux scheduler.
 */
#include "processor.h"

#include <sched.h>

namespace panel {

int currentProcessor()
{
    return sched_getcpu();
}

bool keepToProcessor(int processor)
{
    // Also turns away -1, which currentProcessor returns on failure.
    if (processor < 0 || processor >= CPU_SETSIZE)
        return false;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(processor, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

} // namespace panel
