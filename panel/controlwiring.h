#pragma once

// The control socket wired to the panel (--control): the additions' rows go to it, and its
// requests do what the panel's own controls do.
//
// startControl  listens on `path` and serves every row the additions make, the log's or not.
//               channel: as typing it into the window's channel box (the box shows it), or
//               without a window, the cycle's channel; open: as pressing OPEN; identity: the
//               open board's; stats: the trend's figures since OPEN. Null, with the cause in
//               *error, when the path is refused. The server is the additions' child.
// runRead       --read: from the panel at options.control, the next tick's reading; else the
//               board options.port names opened as OPEN does, read once on options.channel
//               and closed. Exit status 0 with the number, 1 with the cause on standard error.
//               control: the port (tests); by default the machine's.

#include "commcontrol.h"

#include <QString>
#include <memory>

class PollingCycle;
class TARN_Simple;

namespace panel {

class Additions;
class ControlServer;
struct Options;

ControlServer *startControl(Additions &additions, PollingCycle &cycle, TARN_Simple *window,
                            const QString &path, QString *error);

int runRead(const Options &options, int argc, char *argv[],
            std::unique_ptr<board::CommControl> control = nullptr);

} // namespace panel
