#pragma once

// The floor's pieces: the exchange through the bare POSIX calls, no Qt, on an absolute 50 ms
// schedule (floor_poll, floor_log; raw_tty.h opens its device the same way).
//
// floorOpen      opens PATH raw at 9600 8N1, input discarded; or -1.
// floorExchange  writes the read command for channel 0 and reads its 14-byte reply: a poll for
//                readiness and a read of what waits, until 14 bytes are in or a wait of 200 ms
//                found none; the bytes read.
// Schedule       the grid of ticks from its making: wait() sleeps until the next tick is due;
//                skipLate(), after a tick, moves past periods missed (a period missed is not
//                made up).
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

inline int floorOpen(const char *path)
{
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fd;
    termios line{};
    tcgetattr(fd, &line);
    cfmakeraw(&line);
    cfsetspeed(&line, B9600);
    line.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &line);
    tcflush(fd, TCIFLUSH);
    return fd;
}

inline int floorExchange(int fd, char *reply, int size)
{
    static const char command[] = "adc_get  0\r";
    [[maybe_unused]] const ssize_t n = ::write(fd, command, sizeof command - 1);
    int held = 0;
    while (held < 14) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 200) <= 0)
            break;
        const ssize_t got = ::read(fd, reply + held, size_t(size - held));
        if (got <= 0)
            break;
        held += int(got);
    }
    return held;
}

inline long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

class Schedule
{
public:
    static constexpr long long kTickNs = 50'000'000;

    void wait()
    {
        m_due += kTickNs;
        const timespec wake{time_t(m_due / 1'000'000'000), long(m_due % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr) == EINTR) {
        }
    }
    void skipLate()
    {
        const long long now = monotonicNs();
        if (now >= m_due + kTickNs)
            m_due += (now - m_due) / kTickNs * kTickNs;
    }

private:
    long long m_due = monotonicNs();
};
