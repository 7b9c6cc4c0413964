// A Windows port's identity and finding a board by name, on device trees as the configuration
// manager shows them: a scripted tree under the Win32 calls plays the adapters, composite
// boards, boards without a serial number and ports of other buses no test machine has.
#include "failure.h"
#include "portidentity.h"
#include "portidentity_win.h"
#include "win32.h"
#include "wincontrol.h"

#include <QTest>

namespace {

// One device node: its instance id, its parent (0: the root), the COM port it is (empty: none)
// and the description its bus reported (empty: none).
struct Node
{
    QString id;
    // A one-based position in the node list, so a node inserted in the middle of bench() shifts
    // every later parent number. Append new nodes at the end.
    DEVINST parent = 0;
    // May also name a port that is not a COM port, such as LPT1: the registry calls leave that one
    // out, the ports class lists it.
    QString port;
    QString description;
};

// The setup class that SetupDiGetClassDevsW answers for. A request for another class gets an
// invalid handle, so no port would have a device behind it.
const GUID portsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const GUID busReported = {
    0x540b947e, 0x8b40, 0x45bc, {0xa8, 0xa2, 0x6a, 0x0b, 0x89, 0x4c, 0xbd, 0xa2}};
// A made-up value that is compared and not dereferenced. It differs from the registry key's 0x2000
// and from the node keys, so a handle passed to the wrong call is refused.
const auto setHandle = reinterpret_cast<HDEVINFO>(quintptr(0x3000));
// COM3 is node 2 in bench(), so its key is 0x4002, and RegQueryValueExW subtracts the base to get
// back to the node.
constexpr quintptr kNodeKeys = 0x4000; // a node's key: this plus its DEVINST

// A system that has the nodes' COM ports in the registry's SERIALCOMM, and as DOS device names
// those and dosOnly, and answers none of the device calls: they keep the interface's defaults.
// Counts keys opened and not closed.
class Registry : public board::Win32
{
public:
    QList<Node> nodes;
    QStringList dosOnly;
    int openSets = 0, openKeys = 0;

    // The calls that open or use a port fail, so an identity has to come from the registry and the
    // device tree, without the port being opened.
    HANDLE CreateFileW(const wchar_t *, DWORD, DWORD) override { return INVALID_HANDLE_VALUE; }
    BOOL CloseHandle(HANDLE) override { return FALSE; }
    BOOL GetCommState(HANDLE, DCB *) override { return FALSE; }
    BOOL SetCommState(HANDLE, DCB *) override { return FALSE; }
    BOOL SetCommTimeouts(HANDLE, COMMTIMEOUTS *) override { return FALSE; }
    BOOL PurgeComm(HANDLE, DWORD) override { return FALSE; }
    BOOL WriteFile(HANDLE, const void *, DWORD, DWORD *) override { return FALSE; }
    BOOL ReadFile(HANDLE, void *, DWORD, DWORD *) override { return FALSE; }
    BOOL ClearCommError(HANDLE, DWORD *, COMSTAT *) override { return FALSE; }
    void Sleep(DWORD) override {}
    ULONGLONG GetTickCount64() override { return 0; }
    // One fixed answer, whichever call came before it: it does not tell the end of an enumeration
    // from a failure.
    DWORD GetLastError() override { return ERROR_FILE_NOT_FOUND; }

    LSTATUS RegOpenKeyExW(HKEY, const wchar_t *, HKEY *key) override
    {
        *key = reinterpret_cast<HKEY>(quintptr(0x2000));
        ++openKeys;
        return ERROR_SUCCESS;
    }
    LSTATUS RegEnumValueW(HKEY, DWORD index, wchar_t *name, DWORD *nameLength, DWORD *type,
                          BYTE *data, DWORD *dataBytes) override
    {
        QStringList comPorts;
        for (const Node &node : nodes) {
            if (node.port.startsWith(u"COM"))
                comPorts << node.port;
        }
        if (index >= DWORD(comPorts.size()))
            return ERROR_NO_MORE_ITEMS;
        *nameLength = DWORD(QStringLiteral("\\Device\\Serial%1").arg(index).toWCharArray(name));
        name[*nameLength] = 0;
        return string(comPorts[index], type, data, dataBytes);
    }
    LSTATUS RegCloseKey(HKEY) override
    {
        --openKeys;
        return ERROR_SUCCESS;
    }
    DWORD QueryDosDeviceW(const wchar_t *name, wchar_t *targets, DWORD length) override
    {
        QStringList names{"C:", "PhysicalDrive0", "COMX", "COM0"};
        for (const Node &node : nodes) {
            if (!node.port.isEmpty())
                names << node.port;
        }
        const QString all = (names + dosOnly).join(QChar(0)) + QChar(0);
        if (name || DWORD(all.size()) + 1 > length)
            return 0;
        targets[all.toWCharArray(targets)] = 0; // the empty string that ends them
        return DWORD(all.size()) + 1;
    }

protected:
    // Answers a registry read with a text value. On entry *dataBytes is the room in the buffer, on
    // success the bytes written; when the room is too small, nothing is written.
    static LSTATUS string(const QString &value, DWORD *type, BYTE *data, DWORD *dataBytes)
    {
        // Bytes, not characters, with the terminator: "COM3" takes (4 + 1) * 2 = 10, a wchar_t
        // being two bytes on Windows.
        const DWORD bytes = DWORD((value.size() + 1) * sizeof(wchar_t));
        if (bytes > *dataBytes)
            return ERROR_MORE_DATA;
        auto *text = reinterpret_cast<wchar_t *>(data);
        text[value.toWCharArray(text)] = 0;
        *dataBytes = bytes;
        *type = REG_SZ;
        return ERROR_SUCCESS;
    }
};

// The nodes are DEVINST 1, 2, ...; the ports class holds those that are ports. Counts the sets
// opened and not closed.
class DeviceTree : public Registry
{
public:
    HDEVINFO SetupDiGetClassDevsW(const GUID *deviceClass, DWORD flags) override
    {
        // DIGCF_PRESENT is demanded because without it Windows also lists devices that are no
        // longer plugged in. A caller that drops the flag gets no set, and the USB rows fail.
        if (!IsEqualGUID(*deviceClass, portsClass) || !(flags & DIGCF_PRESENT))
            return INVALID_HANDLE_VALUE;
        ++openSets;
        return setHandle;
    }
    BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA *device) override
    {
        // The real call also requires the caller to set cbSize first, so forgetting it finds no
        // devices here either.
        if (set != setHandle || device->cbSize != sizeof *device)
            return FALSE;
        for (qsizetype i = 0; i < nodes.size(); ++i) {
            // The order of the two conditions matters: the index counts down at ports alone, so
            // adapters and composite boards are passed over. Index 0 stops at node 2 (COM3), index
            // 1 at node 4 (COM7), and index 5 at LPT1, which this class does include.
            if (!nodes[i].port.isEmpty() && index-- == 0) {
                device->DevInst = DEVINST(i + 1);
                return TRUE;
            }
        }
        return FALSE; // ERROR_NO_MORE_ITEMS
    }
    HKEY SetupDiOpenDevRegKey(HDEVINFO set, SP_DEVINFO_DATA *device, DWORD scope, DWORD,
                              DWORD keyType, REGSAM) override
    {
        // Failure is INVALID_HANDLE_VALUE, not null, as with the real call: a caller that tests
        // for null would go on with a bad key. The scope and key type asked for must be those of
        // the device's own hardware key.
        if (set != setHandle || scope != DICS_FLAG_GLOBAL || keyType != DIREG_DEV)
            return static_cast<HKEY>(INVALID_HANDLE_VALUE);
        ++openKeys;
        return reinterpret_cast<HKEY>(kNodeKeys + device->DevInst);
    }
    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override
    {
        // Subtracts 1 for the set handed out above and 0 for any other handle.
        openSets -= set == setHandle;
        return TRUE;
    }
    LSTATUS RegQueryValueExW(HKEY key, const wchar_t *name, DWORD *type, BYTE *data,
                             DWORD *dataBytes) override
    {
        // Undoes the sum made in SetupDiOpenDevRegKey. A key that is not a node's, such as 0x2000,
        // gives a number outside the list, and at() returns null.
        const Node *node = at(DEVINST(reinterpret_cast<quintptr>(key) - kNodeKeys));
        if (!node || QString::fromWCharArray(name) != u"PortName")
            return ERROR_FILE_NOT_FOUND;
        return string(node->port, type, data, dataBytes);
    }
    CONFIGRET CM_Get_Parent(DEVINST *parent, DEVINST device, ULONG) override
    {
        const Node *node = at(device);
        // A node at the top has no parent to give, which ends a climb with an error. Node 9 of
        // bench() succeeds with itself every time, so a climb must have a bound of its own.
        if (!node || !node->parent)
            return CR_NO_SUCH_DEVNODE;
        *parent = node->parent;
        return CR_SUCCESS;
    }
    CONFIGRET CM_Get_Device_IDW(DEVINST device, wchar_t *id, ULONG length, ULONG) override
    {
        const Node *node = at(device);
        if (!node)
            return CR_NO_SUCH_DEVNODE;
        if (ULONG(node->id.size()) > length)
            return CR_BUFFER_SMALL;
        id[node->id.toWCharArray(id)] = 0;
        return CR_SUCCESS;
    }
    CONFIGRET CM_Get_DevNode_PropertyW(DEVINST device, const DEVPROPKEY *key, DEVPROPTYPE *type,
                                       BYTE *data, ULONG *dataBytes, ULONG) override
    {
        const Node *node = at(device);
        if (!node)
            return CR_NO_SUCH_DEVNODE;
        // Answers one property, the description reported by the bus. An empty description counts
        // as a missing value, not as an empty text, which sends the caller elsewhere for it.
        if (!IsEqualGUID(key->fmtid, busReported) || key->pid != 4 || node->description.isEmpty())
            return CR_NO_SUCH_VALUE;
        const ULONG bytes = ULONG((node->description.size() + 1) * sizeof(wchar_t));
        // Reports the size needed, so a caller may ask with no room first and again with enough:
        // "USB-IO" needs 14 bytes.
        if (bytes > *dataBytes) {
            *dataBytes = bytes;
            return CR_BUFFER_SMALL;
        }
        auto *text = reinterpret_cast<wchar_t *>(data);
        text[node->description.toWCharArray(text)] = 0;
        *dataBytes = bytes;
        *type = DEVPROP_TYPE_STRING;
        return CR_SUCCESS;
    }

private:
    const Node *at(DEVINST device) const
    {
        // Turns the one-based DEVINST into a list position; 0 and numbers past the end give null.
        // The pointer holds until the list is changed.
        return device >= 1 && device <= DEVINST(nodes.size()) ? &nodes[device - 1] : nullptr;
    }
};

// A bench as Device Manager shows it by connection.
QList<Node> bench()
{
    // The last part of a USB device's id is its serial number, or a number with ampersands made by
    // Windows when it has none. COM3's own node says A10K3XA, with a letter added, and COM7's has
    // a made-up number, so both true serial numbers stand at the parent. The ports are out of
    // numeric order on purpose of the ordering check.
    return {
        {"USB\\VID_0403&PID_6001\\A10K3X", 0, "", "FT232R USB UART"},               // 1: an adapter
        {"FTDIBUS\\VID_0403+PID_6001+A10K3XA\\0000", 1, "COM3", "FT232R USB UART"}, // its port
        {"USB\\VID_1209&PID_C0DE\\TB-0001", 0, "", "USB-IO"},                // 3: a composite board
        {"USB\\VID_1209&PID_C0DE&MI_00\\6&2F1E3A&0&0000", 3, "COM7", ""},    // its serial interface
        {"USB\\VID_1A86&PID_7523\\5&2A3B4C5D&0&2", 0, "COM4", "USB Serial"}, // no serial number
        {"ACPI\\PNP0501\\0", 0, "COM1", ""},                                 // the machine's own
        {"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1A2B&0&000000000000_0",
         0, "COM9", ""},
        {"ACPI\\PNP0401\\0", 0, "LPT1", ""},  // a printer port: in the class, not a COM port
        {"ROOT\\LOOP\\0000", 9, "COM11", ""}, // 9: a node its own parent, as no tree should be
    };
}

} // namespace

class TestWinIdentity : public QObject
{
    Q_OBJECT

    std::shared_ptr<DeviceTree> tree;

    // Puts the three parts in one string, so that a part wrongly filled or left empty shows in a
    // single comparison: "COM1||" is a port with a name and nothing else.
    QString identityOf(const QString &name)
    {
        const board::PortIdentity identity = board::WinPorts(tree).identify(name);
        return QStringList{identity.device, board::describe(identity), identity.product}.join(u'|');
    }

private slots:
    // Qt Test runs this before each test function and each data row, so a node added by one test
    // is gone in the next.
    void init()
    {
        tree = std::make_shared<DeviceTree>();
        tree->nodes = bench();
    }
    void cleanup()
    {
        // Runs after each row, failed lookups and thrown errors included, so a set or key left
        // open on those paths is caught as well.
        QCOMPARE(tree->openSets, 0);
        QCOMPARE(tree->openKeys, 0);
    }

    // "device|describe|product"
    void identify_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("an adapter, through its driver's node")
            << "COM3"
            << "COM3|0403:6001, serial A10K3X|FT232R USB UART";
        // Node 4 has no description and no serial number of its own; both expected values come
        // from node 3, its parent.
        QTest::newRow("an interface of a composite board, its device's description")
            << "COM7"
            << "COM7|1209:c0de, serial TB-0001|USB-IO";
        QTest::newRow("no serial number: Windows' own number is not one")
            << "COM4"
            << "COM4|1a86:7523|USB Serial";
        QTest::newRow("the machine's own port") << "COM1"
                                                << "COM1||";
        QTest::newRow("Bluetooth") << "COM9"
                                   << "COM9||";
        QTest::newRow("a tree that loops") << "COM11"
                                           << "COM11||";
        // The name asked for comes back even when no such port exists, so a filled device field
        // does not show that the port is there.
        QTest::newRow("no such port") << "COM2"
                                      << "COM2||";
    }
    void identify()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(identityOf(name), expected);
    }

    void everyPortInOrder()
    {
        QStringList ports;
        for (const board::PortIdentity &port : board::WinPorts(tree).identities())
            ports << port.device;
        // Order is by number: sorted as text, COM11 would come before COM3. LPT1 is absent.
        QCOMPARE(ports, (QStringList{"COM1", "COM3", "COM4", "COM7", "COM9", "COM11"}));
    }

    // "=device" or "!cause"
    void resolvePort_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a COM name") << "COM3"
                                    << "=COM3";
        QTest::newRow("in lower case") << "com3"
                                       << "=COM3";
        QTest::newRow("as a device path") << "\\\\.\\COM7"
                                          << "=COM7";
        QTest::newRow("a serial number") << "serial:A10K3X"
                                         << "=COM3";
        QTest::newRow("a serial number in lower case") << "serial:tb-0001"
                                                       << "=COM7";
        // The hint names COM4 alone: COM1, COM9 and COM11 have no serial number either, but they
        // are not USB ports.
        QTest::newRow("no such serial number")
            << "serial:B77"
            << "!no port with serial number B77; COM4 has none, choose by path";
        // The text does stand in COM4's instance id, so this row fails if that number is ever
        // taken for a serial number.
        QTest::newRow("Windows' number for a board without one")
            << "serial:5&2A3B4C5D&0&2"
            << "!no port with serial number 5&2A3B4C5D&0&2; COM4 has none, choose by path";
        QTest::newRow("a port the system does not have") << "COM2"
                                                         << "!COM2: no such device";
        QTest::newRow("a Linux device") << "/dev/ttyUSB0"
                                        << "!/dev/ttyUSB0: no such device";
        QTest::newRow("not a port name") << "COM0"
                                         << "!COM0: no such device";
    }
    void resolvePort()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        board::WinPorts ports(tree);
        try {
            // The marks keep the two outcomes apart in one column: a device returned where an
            // error was expected cannot match, nor the reverse.
            QCOMPARE(u'=' + board::resolvePort(name, ports), expected);
        } catch (const common::PortError &error) {
            QCOMPARE(u'!' + error.cause(), expected);
        }
    }

    // A port some virtual-port drivers make: a DOS device name, which opens it, and no entry in
    // the registry. It is in the numbering, and its COM name finds it.
    void aPortTheRegistryLacks()
    {
        tree->dosOnly = {"COM5", "com20"};
        const QStringList ports = board::WinControl(tree).portList();
        QCOMPARE(ports.size(), 20);
        QCOMPARE(ports.value(4), QStringLiteral("COM5"));
        QCOMPARE(ports.value(19), QStringLiteral("COM20"));
        QCOMPARE(ports.value(1), QString());
        board::WinPorts system(tree);
        QCOMPARE(board::resolvePort(QStringLiteral("com5"), system), QStringLiteral("COM5"));
        QCOMPARE(board::portNumberOf(ports, QStringLiteral("COM20")), qint16(20));
    }

    void findBoard()
    {
        board::WinPorts ports(tree);
        const auto found = [&](board::PortIdentity identity) {
            return board::findBoard(identity, ports);
        };
        QCOMPARE(found({"COM5", "0403", "6001", "A10K3X", "", "", ""}), QStringLiteral("COM3"));
        QCOMPARE(found({"COM4", "1a86", "7523", "", "", "", ""}), QStringLiteral("COM4"));
        QCOMPARE(found({"COM5", "1a86", "7523", "", "", "", ""}), QString());
        QCOMPARE(found({"COM3", "0403", "6001", "B77", "", "", ""}), QString());
    }

    void twoBoardsWithOneSerialNumber()
    {
        // Becomes node 10, a port and a USB device in one. COM3 gets the same serial number
        // through its parent, so the two clash although their own ids differ.
        tree->nodes << Node{"USB\\VID_0403&PID_6001\\A10K3X", 0, "COM12", ""};
        board::WinPorts ports(tree);
        try {
            board::resolvePort(QStringLiteral("serial:A10K3X"), ports);
            QFAIL("one of two boards chosen");
        } catch (const common::PortError &error) {
            QCOMPARE(error.cause(),
                     QStringLiteral("two ports with serial number A10K3X: COM3, COM12"));
        }
    }

    // The system's own calls, under Wine as on Windows: whatever the machine has, a port it
    // has is known by its name at least, and a serial number no board has is found nowhere.
    void theSystemsOwnCalls()
    {
        // Without a ports argument the lookup goes to the real system. The name comes back in
        // upper case whether or not the machine has a COM1.
        QCOMPARE(board::identify(QStringLiteral("com1")).device, QStringLiteral("COM1"));
        try {
            board::resolvePort(QStringLiteral("serial:NO-SUCH-BOARD"));
            QFAIL("a board found by a serial number none has");
        } catch (const common::PortError &error) {
            // Compares the start alone, because the cause may go on to name this machine's ports
            // without a serial number.
            QVERIFY2(error.cause().startsWith(u"no port with serial number NO-SUCH-BOARD"),
                     qPrintable(error.cause()));
        }
    }

    // A system whose device properties have nothing to say (the device calls' defaults): a
    // port is known by its name only.
    void noDeviceProperties()
    {
        // The same nodes under the base class: the names are in the registry, but the calls that
        // lead to a device are not overridden.
        auto bare = std::make_shared<Registry>();
        bare->nodes = bench();
        board::WinPorts ports(bare);
        QVERIFY(!ports.identify(QStringLiteral("COM3")).isUsb());
        QCOMPARE(board::resolvePort(QStringLiteral("COM3"), ports), QStringLiteral("COM3"));
        try {
            board::resolvePort(QStringLiteral("serial:A10K3X"), ports);
            QFAIL("a serial number found without device properties");
        } catch (const common::PortError &error) {
            // No hint follows the number here, unlike in the rows above: with no device data, COM4
            // is not known to be a USB port.
            QCOMPARE(error.cause(), QStringLiteral("no port with serial number A10K3X"));
        }
        // cleanup() looks at the other tree, so this one's keys are checked here.
        QCOMPARE(bare->openKeys, 0);
    }
};

QTEST_APPLESS_MAIN(TestWinIdentity)
#include "test_winidentity.moc"
