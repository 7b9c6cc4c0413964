/*
 * Turns SIGTERM, SIGINT and SIGHUP into calls made from the event loop, since a signal handler may
 * not run Qt code. onSignal puts one byte in signalPipe; the notifier made by watchEndings wakes
 * on it and calls end or reopenLog. The pipe is shared by the whole process and must exist before
 * the handlers are installed.
 */
#include "ending.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace panel {

namespace {

// Signals reach the event loop through a pipe: the handler only writes the signal's number.
int signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    // write may change errno under the code the signal interrupted, so it is put back.
    const int saved = errno;
    const char number = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &number, 1);
    errno = saved;
}

} // namespace

bool watchEndings(QObject *context, std::function<void(const QString &why)> end,
                  std::function<void()> reopenLog, QString *error)
{
    // Non-blocking at both ends: a full pipe cannot hang the handler, and the read loop stops once
    // the pipe is empty.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed standard output stops the log, not the run

    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [end = std::move(end), reopenLog = std::move(reopenLog)] {
                         char number = 0;
                         // With SIGHUP then SIGTERM queued, one wake-up reopens the log, then ends
                         // the run.
                         while (::read(signalPipe[0], &number, 1) == 1) {
                             if (number == SIGHUP) {
                                 reopenLog();
                                 continue;
                             }
                             end(number == SIGINT ? QStringLiteral("SIGINT")
                                                  : QStringLiteral("SIGTERM"));
                             return;
                         }
                     });
    return true;
}

bool standardOutputOpen()
{
    // Fails when descriptor 1 is closed; one redirected to /dev/null counts as open.
    return ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

} // namespace panel
