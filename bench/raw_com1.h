#pragma once

// COM1 through the bare Win32 calls, as the Windows control makes them, for the benchmarks
// that set the control against a program without it.
//
// openRawCom1      opens \\.\COM1 at 9600 8N1, DTR and RTS raised, input discarded; or
//                  INVALID_HANDLE_VALUE.
// setReadTimeout   a read returns at once (0), or waits up to totalMs for its first byte;
//                  writes have 200 ms.
// waiting          the received bytes waiting, from ClearCommError.
// rawExchange      writes the read command for channel 0 and reads its 14-byte reply as the
//                  control does (a one-byte ReadFile whose total timeout is the time left of
//                  200 ms, then the rest at once): the bytes read into reply, or without a
//                  buffer true when 14 bytes came.
#include <windows.h>

#include <algorithm>

inline HANDLE openRawCom1()
{
    HANDLE port = CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE)
        return port;
    DCB line{};
    line.DCBlength = sizeof line;
    GetCommState(port, &line);
    line.BaudRate = CBR_9600;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fBinary = TRUE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    SetCommState(port, &line);
    PurgeComm(port, PURGE_RXCLEAR | PURGE_RXABORT);
    return port;
}

inline void setReadTimeout(HANDLE port, DWORD totalMs)
{
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = totalMs == 0 ? MAXDWORD : 0;
    t.ReadTotalTimeoutConstant = totalMs;
    t.WriteTotalTimeoutConstant = 200;
    SetCommTimeouts(port, &t);
}

inline DWORD waiting(HANDLE port)
{
    COMSTAT state{};
    DWORD errors = 0;
    ClearCommError(port, &errors, &state);
    return state.cbInQue;
}

inline DWORD rawExchange(HANDLE port, char *reply, DWORD size)
{
    static const char command[] = "adc_get  0\r";
    DWORD n = 0;
    WriteFile(port, command, sizeof command - 1, &n, nullptr);
    const ULONGLONG deadline = GetTickCount64() + 200;
    DWORD held = 0;
    while (held + waiting(port) < 14 && held < size) {
        const ULONGLONG t = GetTickCount64();
        if (t >= deadline)
            break;
        setReadTimeout(port, DWORD(deadline - t));
        DWORD got = 0;
        ReadFile(port, reply + held, 1, &got, nullptr);
        held += got;
    }
    setReadTimeout(port, 0);
    const DWORD rest = std::min<DWORD>(waiting(port), size - held);
    DWORD got = 0;
    ReadFile(port, reply + held, rest, &got, nullptr);
    return held + got;
}

inline bool rawExchange(HANDLE port)
{
    char reply[256];
    return rawExchange(port, reply, sizeof reply) == 14;
}
