#include "ending.h"

#include <windows.h>

namespace panel {

namespace {

// Windows has no SIGTERM. What asks a program of this kind to end is WM_CLOSE to its top-level
// windows (taskkill /pid without /f), and at log-off or shut-down WM_ENDSESSION, after which
// the program is ended as soon as the message is handled: so a window of its own, never shown,
// whose messages the event loop dispatches. A console's events come on a thread of their own
// and are handed to the window.
constexpr UINT kConsoleEvent = WM_APP + 1;

std::function<void(const QString &)> ending;
HWND window = nullptr;
HANDLE ended = nullptr; // set once the ending ran, for the console's thread to return

void endOnce(const QString &why)
{
    if (!ending)
        return;
    const auto end = std::move(ending);
    ending = nullptr;
    end(why);
    SetEvent(ended);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CLOSE:
        endOnce(QStringLiteral("WM_CLOSE"));
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        if (wParam)
            endOnce(QStringLiteral("the end of the session"));
        return 0;
    case kConsoleEvent:
        endOnce(wParam == CTRL_C_EVENT       ? QStringLiteral("Ctrl+C")
                : wParam == CTRL_BREAK_EVENT ? QStringLiteral("Ctrl+Break")
                                             : QStringLiteral("the console's closing"));
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

BOOL WINAPI onConsoleEvent(DWORD event)
{
    PostMessageW(window, kConsoleEvent, event, 0);
    // On closing, the program ends once this returns: the last row first (bounded by Windows).
    WaitForSingleObject(ended, 4000);
    return TRUE;
}

} // namespace

bool watchEndings(QObject *, std::function<void(const QString &why)> end, std::function<void()>,
                  QString *error)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"tarn-usbio headless";
    ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!ended || (!RegisterClassW(&windowClass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) ||
        !(window = CreateWindowExW(0, windowClass.lpszClassName, L"tarn-usbio", WS_OVERLAPPED, 0, 0,
                                   0, 0, nullptr, nullptr, instance, nullptr))) {
        *error = QStringLiteral("no window for WM_CLOSE (error %1)").arg(GetLastError());
        return false;
    }
    ending = std::move(end);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    return true;
}

bool standardOutputOpen()
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    return out && out != INVALID_HANDLE_VALUE && GetFileType(out) != FILE_TYPE_UNKNOWN;
}

} // namespace panel
