#include "win32.h"

namespace board {

namespace {
class SystemWin32 : public Win32
{
public:
    HANDLE CreateFileW(const wchar_t *path, DWORD access, DWORD share) override
    {
        return ::CreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    BOOL CloseHandle(HANDLE port) override { return ::CloseHandle(port); }
    BOOL GetCommState(HANDLE port, DCB *line) override { return ::GetCommState(port, line); }
    BOOL SetCommState(HANDLE port, DCB *line) override { return ::SetCommState(port, line); }
    BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override
    {
        return ::SetCommTimeouts(port, timeouts);
    }
    BOOL PurgeComm(HANDLE port, DWORD what) override { return ::PurgeComm(port, what); }
    BOOL WriteFile(HANDLE port, const void *bytes, DWORD count, DWORD *written) override
    {
        return ::WriteFile(port, bytes, count, written, nullptr);
    }
    BOOL ReadFile(HANDLE port, void *bytes, DWORD count, DWORD *got) override
    {
        return ::ReadFile(port, bytes, count, got, nullptr);
    }
    BOOL ClearCommError(HANDLE port, DWORD *errors, COMSTAT *state) override
    {
        return ::ClearCommError(port, errors, state);
    }
    void Sleep(DWORD ms) override { ::Sleep(ms); }
    ULONGLONG GetTickCount64() override { return ::GetTickCount64(); }
    DWORD GetLastError() override { return ::GetLastError(); }

    LSTATUS RegOpenKeyExW(HKEY key, const wchar_t *subKey, HKEY *opened) override
    {
        return ::RegOpenKeyExW(key, subKey, 0, KEY_READ, opened);
    }
    LSTATUS RegEnumValueW(HKEY key, DWORD index, wchar_t *name, DWORD *nameLength, DWORD *type,
                          BYTE *data, DWORD *dataBytes) override
    {
        return ::RegEnumValueW(key, index, name, nameLength, nullptr, type, data, dataBytes);
    }
    LSTATUS RegCloseKey(HKEY key) override { return ::RegCloseKey(key); }
};
} // namespace

std::shared_ptr<Win32> systemWin32()
{
    static const std::shared_ptr<Win32> system = std::make_shared<SystemWin32>();
    return system;
}

} // namespace board
