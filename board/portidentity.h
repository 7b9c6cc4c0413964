#pragma once

// Which board a port leads to, as the system knows it, and finding a board by a name that
// survives renumbering.
//
// identify       the identity of a device (a path, a link to one, or COMn): its USB vendor and
//                product ids, serial number, maker and product strings and where it is plugged
//                in, where the system knows them (Linux: sysfs under root; Windows: the device's
//                properties). A port that is not USB, or a device the system does not know, has
//                only its device.
// pinBoard       the identity a re-open waits for, taken while the board is there: `board`
//                itself, held to its location when another port has its serial number then (a
//                chip's other interface, a clone board), as nothing else tells the two apart.
//                Throws PortError, why in a few words, when its location does not either.
// resolvePort    the device a name leads to now: a path or a link (to the device it names),
//                COMn, or serial:SN (the one USB port with that serial number). Throws
//                PortError, its cause in a few words, when it leads to none.
// portNumberOf   the port number (1 and up) of a device in a numbering; 0 when it has none.
// sameBoard      true when b is the board a was: the same USB serial number where a has one (at
//                a's location where a's number was shared), else the same device with the same
//                vendor and product ids.
// describe       one line for the port box's tooltip: "0403:6001, serial A10K3X".
// findBoard      the device a board is on now (sameBoard), whatever its number; empty when it is
//                not there, or when two ports have its serial number (neither may be it).

#include <QString>
#include <QStringList>

namespace board {

struct PortIdentity
{
    QString device;                // /dev/ttyUSB0, COM3
    QString vendorId, productId;   // four lower-case hex digits; empty when not USB
    QString serialNumber;          // empty when the board has none
    QString manufacturer, product; // empty when the system knows none
    // Where it is plugged in: the USB interface's place, bus and hub ports, configuration and
    // interface ("1-1.2:1.0"); empty when the system does not say.
    QString location;
    bool sharedSerial = false; // set by pinBoard: only `location` tells it from another port

    bool isUsb() const { return !vendorId.isEmpty(); }
};

PortIdentity identify(const QString &device, const QString &root = QStringLiteral("/"));
PortIdentity pinBoard(const PortIdentity &board, const QString &root = QStringLiteral("/"));
QString resolvePort(const QString &name, const QString &root = QStringLiteral("/"));
qint16 portNumberOf(const QStringList &ports, const QString &device);
bool sameBoard(const PortIdentity &a, const PortIdentity &b);
QString describe(const PortIdentity &identity);
QString findBoard(const PortIdentity &board, const QString &root = QStringLiteral("/"));

} // namespace board
