// The floor under any poller: the exchange alone, with no Qt, no window and no event loop.
// Every 50 ms on an absolute schedule (a period missed is not made up), the read command for
// channel 0, a wait for its 14-byte reply, a read of it, and one output command: 5 system
// calls and 2 wake-ups a tick (the sleep's end and the reply's arrival) when the reply comes
// whole. Runs until ended.
//
//   floor_poll PATH     (the serial device, such as the simulator's pseudo-terminal)
#include "floor.h"

#include <cstdio>

static const char kOutput[] = "bit_set 3 1\r";

int main(int argc, char *argv[])
{
    const int fd = argc > 1 ? floorOpen(argv[1]) : -1;
    if (fd < 0) {
        std::fprintf(stderr, "usage: floor_poll PATH (a serial device that opens)\n");
        return 1;
    }
    Schedule schedule;
    for (;;) {
        schedule.wait();
        char reply[256];
        floorExchange(fd, reply, sizeof reply);
        [[maybe_unused]] const ssize_t n = ::write(fd, kOutput, sizeof kOutput - 1);
        schedule.skipLate();
    }
}
