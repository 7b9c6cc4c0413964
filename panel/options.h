#pragma once

// The panel's own command-line options, read before any application object is made (one needs
// a display). Qt's own, such as -platform and -style, are passed over as Qt takes them, and left
// to it. Without any, the panel is the plain window.
//
// parseOptions  the options in args (args[0] is the program); on an unknown option, a missing
//               or bad value or an option given twice, error says so in a line and nothing
//               else is set but help, which --help or /? anywhere sets.
// usage         the --help text.

#include "readinglimits.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace panel {

struct Options
{
    QString log; // --log FILE: record the readings to FILE
    bool trend = false;
    QString port; // --port NAME: the board OPEN opens
    bool reopen = false;
    bool headless = false; // --headless: no window; --port is needed, --trend refused
    QString channel;       // --channel N: the channel polled without a window
    QString metrics;       // --metrics ADDRESS:PORT: the readings for Prometheus
    std::optional<std::pair<int, int>> trendRange; // --trend-range LO:HI: the trend's fixed range
    std::optional<Limits> limits;                  // --limits LO:HI: each reading passes or fails
    QString control;                               // --control PATH: the control socket
    bool read = false; // --read: one reading on standard output, no window
    bool help = false;
    QString error; // empty when the command line is good

    bool any() const
    {
        return !log.isEmpty() || trend || !port.isEmpty() || reopen || headless ||
               !metrics.isEmpty() || !control.isEmpty() || read;
    }
};

Options parseOptions(const QStringList &args);
QString usage(const QString &program);

} // namespace panel
