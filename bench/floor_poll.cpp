// The floor under any poller: the exchange alone, with no Qt, no window and no event loop.
// Every 50 ms on an absolute schedule (a period missed is not made up), the read command for
// channel 0, a wait for its 14-byte reply, a read of it, and one output command: 5 system
// calls and 2 wake-ups a tick (the sleep's end and the reply's arrival) when the reply comes
// whole. Runs until ended.
//
//   floor_poll PATH     (the serial device, such as the simulator's pseudo-terminal)
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

static constexpr long kTickNs = 50'000'000;
static constexpr int kReplyBytes = 14;
static constexpr int kWaitMs = 200;

static const char kRead[] = "adc_get  0\r";
static const char kOutput[] = "bit_set 3 1\r";

static long long nanoseconds(const timespec &t)
{
    return t.tv_sec * 1'000'000'000LL + t.tv_nsec;
}

static timespec at(long long ns)
{
    return {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
}

int main(int argc, char *argv[])
{
    const int fd = argc > 1 ? ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK) : -1;
    if (fd < 0) {
        std::fprintf(stderr, "usage: floor_poll PATH (a serial device that opens)\n");
        return 1;
    }
    termios line{};
    tcgetattr(fd, &line);
    cfmakeraw(&line);
    cfsetspeed(&line, B9600);
    line.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &line);
    tcflush(fd, TCIFLUSH);

    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long due = nanoseconds(now);
    for (;;) {
        due += kTickNs;
        const timespec wake = at(due);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
        }
        [[maybe_unused]] ssize_t n = ::write(fd, kRead, sizeof kRead - 1);
        char reply[256];
        int held = 0;
        while (held < kReplyBytes) {
            pollfd ready{fd, POLLIN, 0};
            if (::poll(&ready, 1, kWaitMs) <= 0)
                break;
            const ssize_t got = ::read(fd, reply + held, sizeof reply - size_t(held));
            if (got <= 0)
                break;
            held += int(got);
        }
        n = ::write(fd, kOutput, sizeof kOutput - 1);
        // Late by a period or more: the next tick is the next one on the grid from now.
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (nanoseconds(now) >= due + kTickNs)
            due += (nanoseconds(now) - due) / kTickNs * kTickNs;
    }
}
