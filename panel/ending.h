#pragma once

// What ends the headless run, and what re-opens its log, as the platform has them.
//
// watchEndings  from now on, end(why) runs in the event loop of context's thread when the run
//               is asked to end (POSIX: SIGTERM, SIGINT; Windows: WM_CLOSE, as taskkill without
//               /f sends, the session's end, a console's Ctrl+C, Ctrl+Break or closing), and
//               reopenLog() when the log file is to be opened afresh (POSIX: SIGHUP, for
//               logrotate). False, with *error, when they cannot be watched.
// standardOutputOpen  whether the standard output leads anywhere (a Windows program of the
//               window kind has none unless it was redirected).

#include <QObject>
#include <QString>
#include <functional>

namespace panel {

bool watchEndings(QObject *context, std::function<void(const QString &why)> end,
                  std::function<void()> reopenLog, QString *error);
bool standardOutputOpen();

} // namespace panel
