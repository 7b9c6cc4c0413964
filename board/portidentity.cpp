#include "portidentity.h"
#include "portidentity_system.h"

#include "failure.h"

using common::PortError;

namespace board {

static constexpr QStringView kSerialPrefix = u"serial:";

// Serial numbers are compared without their case: Windows upper-cases a device's instance id,
// where the number is kept, so the same board may show either case on different systems.
static bool sameSerial(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString resolvePort(const QString &name, PortSystem &system)
{
    if (!name.startsWith(kSerialPrefix))
        return system.device(name);

    const QString serial = name.mid(kSerialPrefix.size());
    if (serial.isEmpty())
        throw PortError(QStringLiteral("serial: needs a serial number"));
    QStringList found, withoutSerial;
    for (const PortIdentity &port : system.identities()) {
        if (!port.serialNumber.isEmpty() && sameSerial(port.serialNumber, serial))
            found << port.device;
        else if (port.isUsb() && port.serialNumber.isEmpty())
            withoutSerial << port.device;
    }
    if (found.size() == 1)
        return found.first();
    if (found.size() > 1) {
        throw PortError(
            QStringLiteral("%1 ports with serial number %2: %3")
                .arg(found.size() == 2 ? QStringLiteral("two") : QString::number(found.size()),
                     serial, found.join(QStringLiteral(", "))));
    }
    QString cause = QStringLiteral("no port with serial number %1").arg(serial);
    if (!withoutSerial.isEmpty()) {
        cause +=
            QStringLiteral("; %1 %2 none, choose by path")
                .arg(withoutSerial.join(QStringLiteral(", ")),
                     withoutSerial.size() == 1 ? QStringLiteral("has") : QStringLiteral("have"));
    }
    throw PortError(cause);
}

// Looking for a unique match after the unplug would not do: by then the other board is the
// only port with the number. So the ports that share it are told apart now, by where they are.
PortIdentity pinBoard(const PortIdentity &board, PortSystem &system)
{
    PortIdentity pinned = board;
    if (board.serialNumber.isEmpty())
        return pinned; // known by its path already
    for (const PortIdentity &port : system.identities()) {
        if (port.device == board.device || !sameBoard(board, port))
            continue;
        const QString cause =
            QStringLiteral("%1 has serial number %2 too").arg(port.device, board.serialNumber);
        if (board.location.isEmpty() || port.location.isEmpty())
            throw PortError(cause + QStringLiteral(", and nothing else tells the two apart"));
        if (port.location == board.location)
            throw PortError(cause + QStringLiteral(", on the same USB interface ") +
                            board.location);
        pinned.sharedSerial = true;
    }
    return pinned;
}

QString findBoard(const PortIdentity &board, PortSystem &system)
{
    QString found;
    for (const PortIdentity &port : system.identities()) {
        if (!sameBoard(board, port))
            continue;
        if (!found.isEmpty())
            return QString();
        found = port.device;
    }
    return found;
}

qint16 portNumberOf(const QStringList &ports, const QString &device)
{
    for (qsizetype i = 0; i < ports.size(); ++i) {
        if (!ports[i].isEmpty() && ports[i] == device)
            return qint16(i + 1);
    }
    return 0;
}

// A board that has a serial number of its own is that number wherever it is plugged in; one
// that shares it, only where it was. One without is only known by its path, so a board of
// another kind there, or one that has a number, is another.
bool sameBoard(const PortIdentity &a, const PortIdentity &b)
{
    if (a.device.isEmpty() || a.vendorId != b.vendorId || a.productId != b.productId)
        return false;
    if (!a.serialNumber.isEmpty())
        return sameSerial(a.serialNumber, b.serialNumber) &&
               (!a.sharedSerial || a.location == b.location);
    return a.device == b.device && b.serialNumber.isEmpty();
}

QString describe(const PortIdentity &identity)
{
    if (!identity.isUsb())
        return QString();
    QString text = identity.vendorId + u':' + identity.productId;
    if (!identity.serialNumber.isEmpty())
        text += QStringLiteral(", serial ") + identity.serialNumber;
    return text;
}

} // namespace board
