// One reading exchange with the simulator on COM1, two ways on the same port, interleaved in
// rounds: Leggi_Dato through the Windows control, and a raw loop of the same Win32 calls
// (WriteFile; ClearCommError until 14 bytes wait, each wait a one-byte ReadFile whose total
// timeout is the time left; ReadFile of the rest at once). A third loop, WriteFile then one
// ReadFile of 14 bytes, is the least any Win32 program can do. Wall time per exchange, and the
// calling thread's processor time per exchange over each block (Wine counts thread time in
// clock ticks, so single exchanges cannot be timed). Then the cost of each call alone.
//
//   win_exchange [EXCHANGES per way, default 20000] [control|raw|least: that way alone, so that
//                its processor use, wineserver's included, can be read from outside]

#include "board.h"
#include "raw_com1.h"
#include "wincontrol.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

static constexpr int kRounds = 5;

static double now()
{
    static const double frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart);
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return double(t.QuadPart) / frequency;
}

static double threadCpu()
{
    FILETIME created, ended, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
    const auto seconds = [](const FILETIME &f) {
        return double((quint64(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

struct Sample
{
    std::vector<double> wall;
    double cpu = 0;
    int count = 0;
    double median() const
    {
        std::vector<double> sorted = wall;
        std::sort(sorted.begin(), sorted.end());
        return sorted[sorted.size() / 2];
    }
};

template <typename Exchange> static void measure(Sample &sample, int count, Exchange exchange)
{
    const double c0 = threadCpu();
    for (int i = 0; i < count; ++i) {
        const double w0 = now();
        exchange();
        sample.wall.push_back(now() - w0);
    }
    sample.cpu += threadCpu() - c0;
    sample.count += count;
}

static const char kCommand[] = "adc_get  0\r";

static bool leastExchange(HANDLE port)
{
    DWORD n = 0;
    WriteFile(port, kCommand, sizeof kCommand - 1, &n, nullptr);
    char reply[14];
    DWORD got = 0;
    ReadFile(port, reply, 14, &got, nullptr); // timeouts: 200 ms in all
    return got == 14;
}

int main(int argc, char *argv[])
{
    const int exchanges = argc > 1 ? std::max(kRounds, atoi(argv[1])) : 20000;
    const std::string only = argc > 2 ? argv[2] : "";
    const int perRound = exchanges / kRounds;
    Sample control, raw, least;
    int wrong = 0;
    if (!only.empty()) { // the reader outside takes its first reading now
        std::printf("go\n");
        std::fflush(stdout);
        Sleep(500);
    }
    for (int round = 0; round < kRounds; ++round) {
        if (only.empty() || only == "control") {
            board::WinControl serial;
            serial.setCommPort(1);
            serial.setPortOpen(true);
            qint16 busy = 0;
            measure(control, perRound, [&] {
                const quint8 channel = 0;
                wrong += !board::Leggi_Dato(serial, busy, channel, {}).has_value();
            });
        }
        HANDLE port = openRawCom1();
        if (port == INVALID_HANDLE_VALUE) {
            std::printf("COM1 does not open (error %lu)\n", GetLastError());
            return 1;
        }
        if (only.empty() || only == "raw")
            measure(raw, perRound, [&] { wrong += !rawExchange(port); });
        COMMTIMEOUTS t{};
        t.ReadTotalTimeoutConstant = 200;
        t.WriteTotalTimeoutConstant = 200;
        SetCommTimeouts(port, &t);
        if (only.empty() || only == "least")
            measure(least, perRound, [&] { wrong += !leastExchange(port); });
        CloseHandle(port);
    }
    if (!only.empty()) {
        const Sample &s = only == "control" ? control : only == "raw" ? raw : least;
        std::printf("done: %s, %d exchanges, median %.1f us\n", only.c_str(), s.count,
                    s.median() * 1e6);
        std::fflush(stdout);
        Sleep(1000); // and its last one now
        return wrong ? 1 : 0;
    }

    std::printf("Exchange with the simulator on COM1, %d exchanges each way\n\n", exchanges);
    std::printf("| %-42s | %10s | %10s |\n", "way", "wall (med)", "cpu (mean)");
    std::printf("|%s|%s|%s|\n", std::string(44, '-').c_str(), std::string(12, '-').c_str(),
                std::string(12, '-').c_str());
    const auto line = [](const char *name, const Sample &s) {
        std::printf("| %-42s | %7.1f us | %7.1f us |\n", name, s.median() * 1e6,
                    s.cpu / s.count * 1e6);
    };
    line("Leggi_Dato, Windows control", control);
    line("raw loop of the same calls", raw);
    line("least: WriteFile, ReadFile of 14", least);
    std::printf("\nLeggi_Dato / raw loop: wall %.2f x, cpu %.2f x\n",
                control.median() / raw.median(), control.cpu / raw.cpu);
    std::printf("Leggi_Dato / least: wall %.2f x, cpu %.2f x\n\n",
                control.median() / least.median(), control.cpu / least.cpu);

    // Each call alone, on an idle port: where an exchange's time goes under this system.
    HANDLE port = openRawCom1();
    const auto cost = [&](const char *name, auto call) {
        const double w0 = now(), c0 = threadCpu();
        int calls = 0;
        while (now() - w0 < 1.0) { // long enough for clock ticks of processor time
            for (int i = 0; i < 100; ++i)
                call();
            calls += 100;
        }
        std::printf("| %-42s | %7.1f us | %7.1f us |\n", name, (now() - w0) / calls * 1e6,
                    (threadCpu() - c0) / calls * 1e6);
    };
    std::printf("| %-42s | %10s | %10s |\n", "one call", "wall", "cpu");
    std::printf("|%s|%s|%s|\n", std::string(44, '-').c_str(), std::string(12, '-').c_str(),
                std::string(12, '-').c_str());
    cost("ClearCommError", [&] { waiting(port); });
    cost("SetCommTimeouts", [&] { setReadTimeout(port, 0); });
    cost("ReadFile, nothing waiting, at once", [&] {
        char one;
        DWORD got = 0;
        ReadFile(port, &one, 1, &got, nullptr);
    });
    cost("WriteFile of 11 bytes, no command", [&] {
        DWORD n = 0;
        WriteFile(port, "adc_get  0 ", 11, &n, nullptr);
    });
    CloseHandle(port);
    if (wrong)
        std::printf("\nWRONG EXCHANGES: %d\n", wrong);
    return wrong ? 1 : 0;
}
