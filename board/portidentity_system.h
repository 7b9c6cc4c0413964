#pragma once

// What each platform's file gives the common part of portidentity.cpp: the system's view of its
// serial ports, for finding a board by name.
//
// device       the device a path, a link or a port name leads to, or PortError ("NAME: no such
//              device") when it leads to none
// identify     the identity of a device as device() gives it
// identities   the identity of every serial port the system has now, in its numbering order

#include "portidentity.h"

#include <QList>

namespace board {

class PortSystem
{
public:
    virtual ~PortSystem() = default;
    virtual QString device(const QString &name) = 0;
    virtual PortIdentity identify(const QString &device) = 0;
    virtual QList<PortIdentity> identities() = 0;
};

// resolvePort, pinBoard and findBoard on a system of ports.
QString resolvePort(const QString &name, PortSystem &system);
PortIdentity pinBoard(const PortIdentity &board, PortSystem &system);
QString findBoard(const PortIdentity &board, PortSystem &system);

} // namespace board
