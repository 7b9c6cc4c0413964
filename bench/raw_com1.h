#pragma once

// COM1 through the bare Win32 calls, as the Windows control makes them, for the benchmarks
// that set the control against a program without it.
//
// openRawCom1      opens \\.\COM1 at 9600 8N1, DTR and RTS raised, input discarded; or
//                  INVALID_HANDLE_VALUE.
// setReadTimeout   a read returns at once (0), or waits up to totalMs for its first byte;
//                  writes have 200 ms.
// waiting          the received bytes waiting, from ClearCommError.
#include <windows.h>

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
