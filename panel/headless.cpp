#include "headless.h"

#include "bench.h"
#include "benchcontrol.h"
#include "options.h"
#include "pollingcycle.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace panel {

namespace {

// What the window would show, on standard error: each cause once until a reading comes
// between, each short reply and each note as it comes.
class ErrorView : public PollingCycle::View
{
public:
    QString port;
    QString lastCause;
    bool started = false; // the first OPEN's failure is said as such

    QString portText() override { return port; }
    void setPortText(const QString &text) override { port = text; }
    void showReading(qint16) override
    {
        if (!lastCause.isEmpty())
            lastCause.clear();
    }
    void showFailure(const QString &cause) override
    {
        if (cause == lastCause)
            return;
        lastCause = cause;
        if (started)
            say(QStringLiteral("X: ") + cause);
    }
    bool showShortReply(const QByteArray &reply) override
    {
        say(PollingCycle::shortReplyText(reply));
        return true; // the text is its tick's cause
    }
    void showNote(const QString &note) override { say(note); }

    static void say(const QString &text)
    {
        std::fprintf(stderr, "tarn-usbio: %s\n", qPrintable(text));
    }
};

// Signals reach the event loop through a pipe: the handler only writes the signal's number.
int signalPipe[2] = {-1, -1};

void onSignal(int signal)
{
    const int saved = errno;
    const char number = char(signal);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &number, 1);
    errno = saved;
}

bool catchSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN); // a closed standard output stops the log, not the run
    return true;
}

} // namespace

int runHeadless(const Options &options, int argc, char *argv[],
                std::unique_ptr<board::CommControl> control, const QString &root)
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tarn-usbio"));
    if (!catchSignals()) {
        ErrorView::say(QStringLiteral("cannot catch signals: ") +
                       QString::fromLocal8Bit(std::strerror(errno)));
        return 1;
    }

    PollingCycle cycle(std::move(control));
    ErrorView view;
    cycle.setView(&view);
    cycle.setChannelText(options.channel.isEmpty() ? QStringLiteral("0") : options.channel);
    Bench bench(&cycle, nullptr, root);
    if (options.limits)
        bench.setLimits(options.limits); // before the log: its column

    if (!options.metrics.isEmpty()) {
        QString error;
        if (!bench.startMetrics(options.metrics, &error)) {
            ErrorView::say(QStringLiteral("--metrics: ") + error);
            return 2;
        }
        ErrorView::say(QStringLiteral("the readings for Prometheus at http://%1/metrics")
                           .arg(bench.metricsAddress()));
    }
    // A refused socket ends the run before the log or the board hear of it.
    QString error;
    if (!options.control.isEmpty() &&
        !startControl(bench, cycle, nullptr, options.control, &error)) {
        ErrorView::say(QStringLiteral("cannot listen for control: ") + error);
        return 2;
    }
    const QString log = options.log.isEmpty() ? QStringLiteral("-") : options.log;
    if (!bench.startLog(log, &error)) {
        ErrorView::say(QStringLiteral("cannot record the readings: ") + error);
        return 2;
    }
    // A number is a port number as the window's box takes it; anything else names a board.
    const QString port = options.port.trimmed();
    if (!port.isEmpty() && port[0].isDigit())
        view.port = port;
    else
        bench.setPortName(options.port);
    if (options.reopen)
        bench.setReopen(true);

    cycle.open();
    view.started = true;
    if (!cycle.serial->portOpen()) {
        if (!options.reopen) {
            ErrorView::say(QStringLiteral("no board to poll: ") + view.lastCause);
            return 1;
        }
        ErrorView::say(QStringLiteral("waiting for the board: ") + view.lastCause);
        bench.awaitBoard();
    } else {
        const QStringList ports = cycle.serial->portList();
        const qint16 n = cycle.serial->commPort();
        ErrorView::say(QStringLiteral("polling %1 (port %2), channel %3")
                           .arg(n >= 1 && n <= ports.size() ? ports[n - 1] : options.port)
                           .arg(n)
                           .arg(options.channel.isEmpty() ? QStringLiteral("0") : options.channel));
    }

    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char number = 0;
        while (::read(signalPipe[0], &number, 1) == 1) {
            if (number == SIGHUP) {
                bench.restartLog();
                continue;
            }
            const QString name =
                number == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
            bench.ending(QStringLiteral("ended by ") + name);
            ErrorView::say(QStringLiteral("ended by ") + name);
            cycle.close();
            bench.stopLog();
            QCoreApplication::exit(bench.anyFailed() ? 3 : 0);
            return;
        }
    });
    return app.exec();
}

} // namespace panel
