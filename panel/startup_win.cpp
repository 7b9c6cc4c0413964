#include "startup.h"

#include <string>
#include <windows.h>

#include <shellapi.h>

namespace panel {

QStringList commandLine(int argc, char *argv[])
{
    QStringList args;
    int count = 0;
    if (wchar_t **words = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            args << QString::fromWCharArray(words[i]);
        LocalFree(words);
        return args;
    }
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    return args;
}

// Writes to the standard handle when the program was started with it redirected, else to the
// console of the program that started it. False when there is neither, or the write fails.
static bool write(const QString &text, Said kind)
{
    HANDLE to = GetStdHandle(kind == Said::Error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    HANDLE console = nullptr;
    if (!to || to == INVALID_HANDLE_VALUE || GetFileType(to) == FILE_TYPE_UNKNOWN) {
        // ERROR_ACCESS_DENIED: attached already, by an earlier call
        if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED)
            return false;
        console = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
        if (console == INVALID_HANDLE_VALUE)
            return false;
        to = console;
    }
    DWORD mode = 0;
    DWORD written = 0;
    bool done;
    if (GetConsoleMode(to, &mode)) {
        const std::wstring wide = text.toStdWString();
        done = WriteConsoleW(to, wide.c_str(), DWORD(wide.size()), &written, nullptr);
    } else {
        const QByteArray bytes = text.toUtf8();
        done = WriteFile(to, bytes.constData(), DWORD(bytes.size()), &written, nullptr);
    }
    if (console)
        CloseHandle(console);
    return done;
}

void say(const QString &text, Said kind)
{
    if (write(text, kind))
        return;
    const std::wstring wide = text.trimmed().toStdWString();
    MessageBoxW(nullptr, wide.c_str(), L"TARN USB-IO",
                MB_OK | (kind == Said::Error ? MB_ICONERROR : MB_ICONINFORMATION));
}

} // namespace panel
