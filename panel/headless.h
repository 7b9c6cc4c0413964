#pragma once

// The panel without a window (--headless): the same polling cycle, readings log, board by name
// and re-opening as the window's, on a machine with no display. It makes a QCoreApplication,
// never a QApplication, so no platform plugin is loaded.
//
// runHeadless  opens the log (standard output unless options.log names a file; exit status 2
//              when it cannot, before anything is sent), then does what OPEN does on the board
//              options.port names and polls options.channel. A board that does not open: its
//              cause on standard error and exit status 1, or with options.reopen, a wait for it
//              as after an unplug. Causes, notes and short replies go to standard error.
//              SIGTERM and SIGINT end it with a last close row, the port closed as the window's
//              unload closes it, exit status 0 (3 with options.limits when any reading failed
//              them); SIGHUP opens the log file afresh (logrotate).
//              control and root: the port and the tree the numbering and identities are looked
//              up in (tests); by default the machine's.

#include "commcontrol.h"

#include <QString>
#include <memory>

namespace panel {

struct Options;

int runHeadless(const Options &options, int argc, char *argv[],
                std::unique_ptr<board::CommControl> control = nullptr,
                const QString &root = QStringLiteral("/"));

} // namespace panel
