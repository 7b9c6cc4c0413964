#pragma once

#include "support.h"

#include <QDir>
#include <QFile>
#include <map>

// A port tree with USB boards in sys/ laid out as the kernel lays them out: the tty's class
// entry a link into devices/, its device a link to the interface (cdc-acm) or to the adapter's
// port below it (usb-serial), the USB device's attributes one folder above the interface.
class BoardTree : public PortTree
{
public:
    struct Board
    {
        QByteArray vendor, product, serial, manufacturer, productName;
    };

    // tty on interface `interface` of the USB device at `bus` ("1-1.2"), dev/tty linked to
    // `target` (any character device will do, a simulator's terminal too).
    void usb(const QString &tty, const QString &bus, const Board &board, int interface = 0,
             const QString &target = QStringLiteral("/dev/null")) const
    {
        const QString usb = QStringLiteral("devices/pci0000:00/0000:00:14.0/usb1/") + bus;
        const QString name = bus + QStringLiteral(":1.%1").arg(interface);
        const QString folder = usb + u'/' + name;
        const bool acm = tty.startsWith(u"ttyACM");
        const QString device = acm ? folder : folder + u'/' + tty;
        QDir sys(root() + QStringLiteral("/sys"));
        sys.mkpath(device + QStringLiteral("/tty/") + tty);
        attribute(usb, "idVendor", board.vendor);
        attribute(usb, "idProduct", board.product);
        if (!board.serial.isNull())
            attribute(usb, "serial", board.serial);
        attribute(usb, "manufacturer", board.manufacturer);
        attribute(usb, "product", board.productName);
        attribute(folder, "bInterfaceNumber", QByteArray::number(interface).rightJustified(2, '0'));
        QFile::link(
            QStringLiteral("../../../") + (acm ? name : tty),
            sys.filePath(device + QStringLiteral("/tty/") + tty + QStringLiteral("/device")));
        QFile::link(QStringLiteral("../../") + device + QStringLiteral("/tty/") + tty,
                    sys.filePath(QStringLiteral("class/tty/") + tty));
        link(tty, target);
    }

    // The board on tty goes: its node and its class entry, as the kernel takes them away.
    void unplug(const QString &tty) const
    {
        QFile::remove(dev(tty));
        QFile::remove(root() + QStringLiteral("/sys/class/tty/") + tty);
    }

    // A UART on the chip: a tty whose device has no USB device above it.
    void platform(const QString &tty) const
    {
        QDir sys(root() + QStringLiteral("/sys"));
        const QString device = QStringLiteral("devices/platform/serial8250/") + tty;
        sys.mkpath(device + QStringLiteral("/tty/") + tty);
        QFile::link(
            QStringLiteral("../../../") + tty,
            sys.filePath(device + QStringLiteral("/tty/") + tty + QStringLiteral("/device")));
        QFile::link(QStringLiteral("../../") + device + QStringLiteral("/tty/") + tty,
                    sys.filePath(QStringLiteral("class/tty/") + tty));
        uart(tty, "4");
        link(tty, QStringLiteral("/dev/null"));
    }

    // Boards as "tty=kind" words, each on a bus of its own unless given one ("tty=kind@1-1:1",
    // the USB device at 1-1, interface 1); kinds ftdi, ftdi2 (another serial number), tarn and
    // cheap (no serial number).
    void boards(const QString &layout) const;

    // dev/path (folders made) -> target
    void linkAt(const QString &path, const QString &target) const
    {
        QDir(root()).mkpath(QFileInfo(dev(path)).path());
        QFile::link(target, dev(path));
    }

private:
    void attribute(const QString &folder, const char *name, const QByteArray &value) const
    {
        QFile file(root() + QStringLiteral("/sys/") + folder + u'/' + QLatin1String(name));
        file.open(QIODevice::WriteOnly);
        file.write(value + '\n'); // as sysfs gives it
    }
};

inline const BoardTree::Board ftdi{"0403", "6001", "A10K3X", "FTDI", "FT232R USB UART"};
inline const BoardTree::Board tarn{"1209", "C0DE", "TB-0001", "TARN", "USB-IO"};
inline const BoardTree::Board ftdi2{"0403", "6001", "B20Q7Z", "FTDI", "FT232R USB UART"};
inline const BoardTree::Board cheap{"1a86", "7523", {}, "", "USB Serial"}; // no serial number

inline void BoardTree::boards(const QString &layout) const
{
    const std::map<QString, Board> kinds{
        {"ftdi", ftdi}, {"ftdi2", ftdi2}, {"tarn", tarn}, {"cheap", cheap}};
    int bus = 0;
    for (const QString &word : layout.split(u' ', Qt::SkipEmptyParts)) {
        const QStringList parts = word.split(u'=');
        const QStringList kind = parts[1].split(u'@');
        ++bus;
        if (kind.size() == 1) {
            usb(parts[0], QStringLiteral("1-%1").arg(bus), kinds.at(kind[0]));
            continue;
        }
        const QStringList at = kind[1].split(u':');
        usb(parts[0], at[0], kinds.at(kind[0]), at.value(1).toInt());
    }
}
