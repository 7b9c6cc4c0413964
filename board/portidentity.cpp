#include "portidentity.h"

namespace board {

// Placeholder until the platforms' own lookups: a device is known by its path alone.
PortIdentity identify(const QString &device, const QString &root)
{
    Q_UNUSED(root);
    return PortIdentity{device, {}, {}, {}, {}, {}};
}

QString resolvePort(const QString &name, const QString &root)
{
    Q_UNUSED(root);
    return name;
}

qint16 portNumberOf(const QStringList &ports, const QString &device)
{
    for (qsizetype i = 0; i < ports.size(); ++i) {
        if (!ports[i].isEmpty() && ports[i] == device)
            return qint16(i + 1);
    }
    return 0;
}

bool sameBoard(const PortIdentity &a, const PortIdentity &b)
{
    if (!a.serialNumber.isEmpty())
        return a.serialNumber == b.serialNumber && a.vendorId == b.vendorId &&
               a.productId == b.productId;
    return a.device == b.device && a.vendorId == b.vendorId && a.productId == b.productId;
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
