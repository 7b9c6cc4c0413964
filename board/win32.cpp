/*
 * Passes serial port, registry and device-property calls on to Windows, and supplies the answers a
 * Win32 gives when it overrides only the pure virtual calls. The system's object keeps no state of
 * its own: handles, keys and device sets belong to the caller, who must close them through the
 * same interface. The default answers are mostly the failure values of the real functions, so a
 * caller's ordinary error path handles them.
 */
#include "win32.h"

namespace board {

namespace {
class SystemWin32 : public Win32
{
public:
    HANDLE CreateFileW(const wchar_t *path, DWORD access, DWORD share) override
    {
        // OPEN_EXISTING makes a missing port fail instead of creating a file. With flags of 0 the
        // handle is not overlapped, which is why ReadFile and WriteFile below may pass a null
        // OVERLAPPED and block until done or timed out.
        return ::CreateFileW(path, access, share, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    // The leading :: matters: without it the name would find this member, and the call would
    // recurse until the stack ran out.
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
    // The error is per thread and later calls may overwrite it, so read it straight after the
    // failure. The registry and CM_ calls return their error code directly instead.
    DWORD GetLastError() override { return ::GetLastError(); }

    LSTATUS RegOpenKeyExW(HKEY key, const wchar_t *subKey, HKEY *opened) override
    {
        return ::RegOpenKeyExW(key, subKey, 0, KEY_READ, opened);
    }
    LSTATUS RegEnumValueW(HKEY key, DWORD index, wchar_t *name, DWORD *nameLength, DWORD *type,
                          BYTE *data, DWORD *dataBytes) override
    {
        // Both lengths are in and out: the call overwrites them with what it used, so they must be
        // reset to the buffer sizes before each index.
        return ::RegEnumValueW(key, index, name, nameLength, nullptr, type, data, dataBytes);
    }
    LSTATUS RegCloseKey(HKEY key) override { return ::RegCloseKey(key); }
    DWORD QueryDosDeviceW(const wchar_t *name, wchar_t *targets, DWORD length) override
    {
        return ::QueryDosDeviceW(name, targets, length);
    }

    HDEVINFO SetupDiGetClassDevsW(const GUID *deviceClass, DWORD flags) override
    {
        return ::SetupDiGetClassDevsW(deviceClass, nullptr, nullptr, flags);
    }
    BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA *device) override
    {
        // The caller must set device->cbSize before the call, or Windows refuses it.
        return ::SetupDiEnumDeviceInfo(set, index, device);
    }
    HKEY SetupDiOpenDevRegKey(HDEVINFO set, SP_DEVINFO_DATA *device, DWORD scope, DWORD profile,
                              DWORD keyType, REGSAM access) override
    {
        return ::SetupDiOpenDevRegKey(set, device, scope, profile, keyType, access);
    }
    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override
    {
        return ::SetupDiDestroyDeviceInfoList(set);
    }
    LSTATUS RegQueryValueExW(HKEY key, const wchar_t *name, DWORD *type, BYTE *data,
                             DWORD *dataBytes) override
    {
        return ::RegQueryValueExW(key, name, nullptr, type, data, dataBytes);
    }
    CONFIGRET CM_Get_Parent(DEVINST *parent, DEVINST device, ULONG flags) override
    {
        return ::CM_Get_Parent(parent, device, flags);
    }
    CONFIGRET CM_Get_Device_IDW(DEVINST device, wchar_t *id, ULONG length, ULONG flags) override
    {
        return ::CM_Get_Device_IDW(device, id, length, flags);
    }
    CONFIGRET CM_Get_DevNode_PropertyW(DEVINST device, const DEVPROPKEY *key, DEVPROPTYPE *type,
                                       BYTE *data, ULONG *dataBytes, ULONG flags) override
    {
        return ::CM_Get_DevNode_PropertyW(device, key, type, data, dataBytes, flags);
    }
};
} // namespace

DWORD Win32::QueryDosDeviceW(const wchar_t *, wchar_t *, DWORD)
{
    return 0;
}
HDEVINFO Win32::SetupDiGetClassDevsW(const GUID *, DWORD)
{
    // The real call reports failure with this value, not null, so a test for null would miss it.
    return INVALID_HANDLE_VALUE;
}
BOOL Win32::SetupDiEnumDeviceInfo(HDEVINFO, DWORD, SP_DEVINFO_DATA *)
{
    return FALSE;
}
HKEY Win32::SetupDiOpenDevRegKey(HDEVINFO, SP_DEVINFO_DATA *, DWORD, DWORD, DWORD, REGSAM)
{
    // INVALID_HANDLE_VALUE is a void pointer, and HKEY a distinct pointer type under STRICT, hence
    // the cast.
    return static_cast<HKEY>(INVALID_HANDLE_VALUE);
}
BOOL Win32::SetupDiDestroyDeviceInfoList(HDEVINFO)
{
    return TRUE;
}
LSTATUS Win32::RegQueryValueExW(HKEY, const wchar_t *, DWORD *, BYTE *, DWORD *)
{
    return ERROR_FILE_NOT_FOUND;
}
CONFIGRET Win32::CM_Get_Parent(DEVINST *, DEVINST, ULONG)
{
    // The parent is left unwritten, so the result must be checked before it is used.
    return CR_NO_SUCH_DEVNODE;
}
CONFIGRET Win32::CM_Get_Device_IDW(DEVINST, wchar_t *, ULONG, ULONG)
{
    return CR_NO_SUCH_DEVNODE;
}
CONFIGRET Win32::CM_Get_DevNode_PropertyW(DEVINST, const DEVPROPKEY *, DEVPROPTYPE *, BYTE *,
                                          ULONG *, ULONG)
{
    return CR_NO_SUCH_DEVNODE;
}

std::shared_ptr<Win32> systemWin32()
{
    // Built on the first call, with thread-safe initialisation, then shared by all callers; the
    // static reference keeps it alive until the program exits.
    static const std::shared_ptr<Win32> system = std::make_shared<SystemWin32>();
    return system;
}

} // namespace board
