#pragma once

// A serial device through the bare POSIX calls, for the benchmarks that set the panel against
// a program without its control.
//
// openRawTty    opens PATH raw at 9600 8N1, input discarded; or -1.
// rawExchange   writes the read command for channel 0 and reads its 14-byte reply: a poll for
//               readiness and a read of what waits, until 14 bytes are in or 200 ms have
//               passed; the bytes read.
// rawWrite      writes a command whole, or what the system takes of it.
#include "floor.h"

#include <QDeadlineTimer>

inline int openRawTty(const char *path)
{
    return floorOpen(path);
}

inline void rawWrite(int fd, const char *text, size_t size)
{
    [[maybe_unused]] const ssize_t n = ::write(fd, text, size);
}

inline int rawExchange(int fd, char *reply, int size)
{
    static const char command[] = "adc_get  0\r";
    rawWrite(fd, command, sizeof command - 1);
    const QDeadlineTimer deadline(200);
    int held = 0;
    while (held < 14 && !deadline.hasExpired()) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, int(deadline.remainingTime())) <= 0)
            break;
        const ssize_t got = ::read(fd, reply + held, size_t(size - held));
        if (got <= 0)
            break;
        held += int(got);
    }
    return held;
}
