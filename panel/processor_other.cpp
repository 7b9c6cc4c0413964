#include "processor.h"

// Elsewhere the system places the log's thread as it sees fit.

namespace panel {

int currentProcessor()
{
    return -1;
}

bool keepToProcessor(int)
{
    return false;
}

} // namespace panel
