// The floor under any logger: floor_poll's exchange on the same absolute 50 ms schedule, the
// outputs enabled once and each tick's output line and level drawn as the panel draws them,
// and each tick's row of the readings log (the panel's columns, local time with milliseconds
// and the UTC offset) handed to the system in one write. No Qt, no event loop. Runs until
// ended.
//
//   floor_log PATH LOG     (the serial device; the CSV file, appended to)
#include "floor.h"

#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

static const char kEnable[] = "bit_set 9 1\r";
static const char kHeader[] =
    "time,elapsed_ms,event,port,channel,reading,cause,output_line,output_level\n";

// "2026-12-25T15:04:05.123+01:00"; the zone is asked once a second.
static int localTime(char *out, size_t size)
{
    static time_t second = -1;
    static char head[32], offset[16];
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    if (wall.tv_sec != second) {
        tm local{};
        localtime_r(&wall.tv_sec, &local);
        std::strftime(head, sizeof head, "%Y-%m-%dT%H:%M:%S", &local);
        const int minutes = int(std::labs(local.tm_gmtoff) / 60);
        std::snprintf(offset, sizeof offset, "%c%02d:%02d", local.tm_gmtoff < 0 ? '-' : '+',
                      minutes / 60, minutes % 60);
        second = wall.tv_sec;
    }
    return std::snprintf(out, size, "%s.%03ld%s", head, wall.tv_nsec / 1'000'000, offset);
}

// The value in a reply such as "ADC0:512\r\n    >": one to four digits after the colon, up
// to the carriage return; -1 when there is none.
static int value(const char *reply, int size)
{
    if (size < 7 || reply[4] != ':')
        return -1;
    int n = 0;
    for (int i = 5; i < size && i < 10; ++i) {
        if (reply[i] == '\r')
            return i > 5 ? n : -1;
        if (reply[i] < '0' || reply[i] > '9')
            return -1;
        n = n * 10 + (reply[i] - '0');
    }
    return -1;
}

int main(int argc, char *argv[])
{
    const int fd = argc > 2 ? floorOpen(argv[1]) : -1;
    const int log = argc > 2 ? ::open(argv[2], O_WRONLY | O_APPEND | O_CREAT, 0644) : -1;
    if (fd < 0 || log < 0) {
        std::fprintf(stderr, "usage: floor_log PATH LOG (a serial device that opens, a file)\n");
        return 1;
    }
    const char *port = argv[1];
    std::fesetround(FE_TONEAREST); // halves to even, as the panel rounds its draws
    std::mt19937 engine;           // never seeded: the panel's sequence
    const auto draw = [&engine] { return float(engine() >> 8) / 16777216.0f; };

    char row[512];
    Schedule schedule;
    const long long start = monotonicNs();
    [[maybe_unused]] ssize_t n = ::write(log, kHeader, sizeof kHeader - 1);
    n = ::write(fd, kEnable, sizeof kEnable - 1);
    int size = localTime(row, sizeof row);
    size += std::snprintf(row + size, sizeof row - size_t(size), ",0,open,%s,,,,9,1\n", port);
    n = ::write(log, row, size_t(size));
    for (;;) {
        schedule.wait();
        char reply[256];
        const int held = floorExchange(fd, reply, sizeof reply);
        const long long elapsed = (monotonicNs() - start) / 1'000'000;
        size = localTime(row, sizeof row);
        if (const int reading = value(reply, held); reading >= 0) {
            const int line = int(std::nearbyint(draw() * 8.0));
            const int level = int(std::nearbyint(draw()));
            char command[16];
            const int length =
                std::snprintf(command, sizeof command, "bit_set %d %d\r", line, level);
            n = ::write(fd, command, size_t(length));
            size +=
                std::snprintf(row + size, sizeof row - size_t(size), ",%lld,read,%s,0,%d,,%d,%d\n",
                              elapsed, port, reading, line, level);
        } else {
            size += std::snprintf(
                row + size, sizeof row - size_t(size), ",%lld,read,%s,0,,%s,,\n", elapsed, port,
                held == 0 ? "no reply from the board" : "no value in the board's replies");
        }
        n = ::write(log, row, size_t(size));
        schedule.skipLate();
    }
}
