#pragma once

// The Win32 calls the Windows control makes, and nothing else, behind one interface: the
// system's one calls Windows; tests put a scripted driver there, one that answers as the
// documented drivers do, to show what no port on the test machine can. Each call takes the
// arguments of the Win32 function of its name (those the control passes) and means the same;
// GetLastError gives the error of the last call that failed.

#include <windows.h>
// after windows.h, which they need
#include <cfgmgr32.h>
#include <devpropdef.h>
#include <setupapi.h>

#include <memory>

namespace board {

class Win32
{
public:
    virtual ~Win32() = default;

    virtual HANDLE CreateFileW(const wchar_t *path, DWORD access, DWORD share) = 0; // OPEN_EXISTING
    virtual BOOL CloseHandle(HANDLE port) = 0;
    virtual BOOL GetCommState(HANDLE port, DCB *line) = 0;
    virtual BOOL SetCommState(HANDLE port, DCB *line) = 0;
    virtual BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) = 0;
    virtual BOOL PurgeComm(HANDLE port, DWORD what) = 0;
    virtual BOOL WriteFile(HANDLE port, const void *bytes, DWORD count, DWORD *written) = 0;
    virtual BOOL ReadFile(HANDLE port, void *bytes, DWORD count, DWORD *got) = 0;
    virtual BOOL ClearCommError(HANDLE port, DWORD *errors, COMSTAT *state) = 0;
    virtual void Sleep(DWORD ms) = 0;
    virtual ULONGLONG GetTickCount64() = 0;
    virtual DWORD GetLastError() = 0;

    virtual LSTATUS RegOpenKeyExW(HKEY key, const wchar_t *subKey, HKEY *opened) = 0; // KEY_READ
    virtual LSTATUS RegEnumValueW(HKEY key, DWORD index, wchar_t *name, DWORD *nameLength,
                                  DWORD *type, BYTE *data, DWORD *dataBytes) = 0;
    virtual LSTATUS RegCloseKey(HKEY key) = 0;
    // With no name: every DOS device name, as a list of strings ending in an empty one. A
    // driver that plays no devices need not answer: by default the system has none.
    virtual DWORD QueryDosDeviceW(const wchar_t *name, wchar_t *targets, DWORD length);

    // The device properties a port's identity comes from. A driver that plays no devices need
    // not answer them: by default the system has none (no set, no key, no node).
    virtual HDEVINFO SetupDiGetClassDevsW(const GUID *deviceClass, DWORD flags); // of any bus
    virtual BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA *device);
    virtual HKEY SetupDiOpenDevRegKey(HDEVINFO set, SP_DEVINFO_DATA *device, DWORD scope,
                                      DWORD profile, DWORD keyType, REGSAM access);
    virtual BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);
    virtual LSTATUS RegQueryValueExW(HKEY key, const wchar_t *name, DWORD *type, BYTE *data,
                                     DWORD *dataBytes);
    virtual CONFIGRET CM_Get_Parent(DEVINST *parent, DEVINST device, ULONG flags);
    virtual CONFIGRET CM_Get_Device_IDW(DEVINST device, wchar_t *id, ULONG length, ULONG flags);
    virtual CONFIGRET CM_Get_DevNode_PropertyW(DEVINST device, const DEVPROPKEY *key,
                                               DEVPROPTYPE *type, BYTE *data, ULONG *dataBytes,
                                               ULONG flags);
};

// The calls as Windows makes them.
std::shared_ptr<Win32> systemWin32();

} // namespace board
