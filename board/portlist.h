#pragma once

// How port numbers map to devices on Linux. Port N is the N-th present device of:
// /dev/ttyACM*, then /dev/ttyUSB*, then the /dev/ttyS* that have a UART behind them, each family
// in numeric order of its index. A node is present when it is a character device, links
// followed. A ttyS counts when sys/class/tty/ttySN/type reads other than 0 (no open needed).
// root holds dev/ and sys/; tests pass a folder of their own.

#include <QString>
#include <QStringList>

namespace board {

QStringList serialPortList(const QString &root = QStringLiteral("/"));

} // namespace board
