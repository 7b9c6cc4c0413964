#include "portidentity_win.h"
#include "win32.h"
#include "wincontrol.h"

#include "failure.h"

#include <QRegularExpression>
#include <algorithm>

using common::PortError;

namespace board {

// The "Ports (COM & LPT)" class, and the description a device gave of itself on its bus (a
// USB device's product string). Spelled out here: MinGW's headers only declare them.
static constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
static constexpr DEVPROPKEY kBusReportedDescription = {
    {0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}}, 4};

// Devices of the class looked at, past which the walk is taken to be one that never ends.
static constexpr DWORD kMaxDevices = 4096;
// Nodes above a port to its USB device: an adapter's driver puts a node of its own between
// them, a composite device an interface.
static constexpr int kMaxDepth = 8;

static QString comName(const QString &name)
{
    static const QRegularExpression com(
        QStringLiteral("^(?:\\\\\\\\\\.\\\\)?COM([1-9][0-9]{0,3})$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = com.match(name);
    return match.hasMatch() ? QStringLiteral("COM") + match.captured(1) : QString();
}

WinPorts::WinPorts(std::shared_ptr<Win32> api) : m_api(std::move(api)) {}

// COM3, com3 and \\.\COM3 are all COM3, if the system has it.
QString WinPorts::device(const QString &name)
{
    const QString port = comName(name);
    if (port.isEmpty() || !WinControl(m_api).portList().contains(port))
        throw PortError(name + QStringLiteral(": no such device"));
    return port;
}

PortIdentity WinPorts::identify(const QString &device)
{
    for (const PortIdentity &port : identities()) {
        if (port.device == device)
            return port;
    }
    return PortIdentity{device, {}, {}, {}, {}, {}, {}};
}

QList<PortIdentity> WinPorts::identities()
{
    QList<PortIdentity> all;
    const HDEVINFO set = m_api->SetupDiGetClassDevsW(&kPortsClass, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return all;
    for (DWORD i = 0; i < kMaxDevices; ++i) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof device;
        if (!m_api->SetupDiEnumDeviceInfo(set, i, &device))
            break;
        const QString port = comName(portName(set, device));
        if (!port.isEmpty())
            all << identifyNode(device.DevInst, port);
    }
    m_api->SetupDiDestroyDeviceInfoList(set);
    std::sort(all.begin(), all.end(), [](const PortIdentity &a, const PortIdentity &b) {
        return a.device.mid(3).toInt() < b.device.mid(3).toInt();
    });
    return all;
}

QString WinPorts::portName(HDEVINFO set, SP_DEVINFO_DATA &device)
{
    const HKEY key =
        m_api->SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == static_cast<HKEY>(INVALID_HANDLE_VALUE))
        return QString();
    wchar_t name[32] = {};
    DWORD bytes = sizeof name - sizeof *name; // room for an ending the data may lack
    DWORD type = 0;
    const LSTATUS status =
        m_api->RegQueryValueExW(key, L"PortName", &type, reinterpret_cast<BYTE *>(name), &bytes);
    m_api->RegCloseKey(key);
    return status == ERROR_SUCCESS && type == REG_SZ ? QString::fromWCharArray(name) : QString();
}

// The port's own node and those above it, up to the USB device: USB\VID_xxxx&PID_xxxx\SERIAL.
// Windows puts the serial number there when the device has one; without one the last part is
// a number of its own, always with an '&'. An interface of a composite device (&MI_nn) or an
// adapter's node (FTDIBUS\...) is passed on the way up.
PortIdentity WinPorts::identifyNode(DEVINST node, const QString &port)
{
    static const QRegularExpression usb(
        QStringLiteral("^USB\\\\VID_([0-9A-F]{4})&PID_([0-9A-F]{4})\\\\([^\\\\]+)$"),
        QRegularExpression::CaseInsensitiveOption);
    PortIdentity identity;
    identity.device = port;
    identity.product = description(node);
    for (int depth = 0; depth < kMaxDepth; ++depth) {
        wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
        if (m_api->CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
            break;
        const QRegularExpressionMatch match = usb.match(QString::fromWCharArray(id));
        if (match.hasMatch()) {
            identity.vendorId = match.captured(1).toLower();
            identity.productId = match.captured(2).toLower();
            if (!match.captured(3).contains(u'&'))
                identity.serialNumber = match.captured(3);
            if (identity.product.isEmpty())
                identity.product = description(node);
            break;
        }
        DEVINST parent = 0;
        if (m_api->CM_Get_Parent(&parent, node, 0) != CR_SUCCESS)
            break;
        node = parent;
    }
    return identity;
}

// What the device reported of itself on its bus, on one line.
QString WinPorts::description(DEVINST node)
{
    wchar_t text[256] = {};
    ULONG bytes = sizeof text - sizeof *text; // room for an ending the data may lack
    DEVPROPTYPE type = 0;
    if (m_api->CM_Get_DevNode_PropertyW(node, &kBusReportedDescription, &type,
                                        reinterpret_cast<BYTE *>(text), &bytes, 0) != CR_SUCCESS ||
        type != DEVPROP_TYPE_STRING)
        return QString();
    return QString::fromWCharArray(text).simplified();
}

// root has no meaning on Windows: the system's device properties are the only source.
PortIdentity identify(const QString &device, const QString &)
{
    WinPorts ports(systemWin32());
    const QString port = comName(device);
    return ports.identify(port.isEmpty() ? device : port);
}

// No location is taken here: ports that share a serial number are not told apart.
PortIdentity pinBoard(const PortIdentity &board, const QString &)
{
    WinPorts ports(systemWin32());
    return pinBoard(board, ports);
}

QString resolvePort(const QString &name, const QString &)
{
    WinPorts ports(systemWin32());
    return resolvePort(name, ports);
}

QString findBoard(const PortIdentity &board, const QString &)
{
    WinPorts ports(systemWin32());
    return findBoard(board, ports);
}

} // namespace board
