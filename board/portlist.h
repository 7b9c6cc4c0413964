#pragma once

// How port numbers map to devices on Linux. Port N is the N-th present device of:
// /dev/ttyACM*, then /dev/ttyUSB*, then the /dev/ttyS* that have a UART behind them, then the
// UARTs of an ARM board's own chip (ttyAMA* on a Raspberry Pi, and the families listed in
// portlist.cpp), each family in numeric order of its index. A node is present when it is a
// character device, links followed. A ttyS counts when sys/class/tty/ttySN/type reads other than
// 0 (no open needed). Links of other names, such as the serial0 and serial1 that Raspberry Pi OS
// makes, add no port: they name a device that is counted under its own name.
// root holds dev/ and sys/; tests pass a folder of their own.

#include <QString>
#include <QStringList>

namespace board {

QStringList serialPortList(const QString &root = QStringLiteral("/"));
// Whether a device name is of one of the families counted (ttyACM0 is, serial0 is not).
bool isPortName(const QString &name);

} // namespace board
