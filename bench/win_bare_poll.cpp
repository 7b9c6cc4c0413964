// A bare Win32 program that polls COM1 as the panel does, for comparison with the panel's
// processor use: every 50 ms (a thread timer and a message loop) one read command, its
// 14-byte reply by the same calls as the Windows control (ClearCommError, a one-byte ReadFile
// whose total timeout is the time left, ReadFile of the rest at once), then one output command.
// No window, no Qt. Runs until ended; prints the ticks when its standard input ends.
//
//   win_bare_poll
#include "raw_com1.h"

#include <windows.h>

#include <cstdio>

static const char kOutput[] = "bit_set 3 1\r";

static void tick(HANDLE port)
{
    rawExchange(port);
    DWORD n = 0;
    WriteFile(port, kOutput, sizeof kOutput - 1, &n, nullptr);
}

int main()
{
    HANDLE port = openRawCom1();
    if (port == INVALID_HANDLE_VALUE) {
        std::printf("COM1 does not open (error %lu)\n", GetLastError());
        return 1;
    }
    setReadTimeout(port, 0);

    SetTimer(nullptr, 0, 50, nullptr);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.message == WM_TIMER)
            tick(port);
    }
    CloseHandle(port);
    return 0;
}
