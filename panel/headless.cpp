#include "headless.h"

#include "additions.h"
#include "controlwiring.h"
#include "ending.h"
#include "options.h"
#include "pollingcycle.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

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

} // namespace

int runHeadless(const Options &options, int argc, char *argv[],
                std::unique_ptr<board::CommControl> control, const QString &root)
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tarn-usbio"));

    PollingCycle cycle(std::move(control));
    ErrorView view;
    cycle.setView(&view);
    cycle.setChannelText(options.channel.isEmpty() ? QStringLiteral("0") : options.channel);
    Additions additions(&cycle, nullptr, root);
    // Watched from the start, acted on once the event loop runs.
    QString error;
    const auto end = [&](const QString &why) {
        additions.ending(QStringLiteral("ended by ") + why);
        ErrorView::say(QStringLiteral("ended by ") + why);
        cycle.close();
        additions.stopLog();
        QCoreApplication::exit(additions.anyFailed() ? 3 : 0); // a tick outside the limits: 3
    };
    if (!watchEndings(
            &app, end, [&] { additions.restartLog(); }, &error)) {
        ErrorView::say(QStringLiteral("cannot watch for the end: ") + error);
        return 1;
    }

    if (options.limits)
        additions.setLimits(options.limits); // before the log: its column

    if (!options.metrics.isEmpty()) {
        if (!additions.startMetrics(options.metrics, &error)) {
            ErrorView::say(QStringLiteral("--metrics: ") + error);
            return 2;
        }
        ErrorView::say(QStringLiteral("the readings for Prometheus at http://%1/metrics")
                           .arg(additions.metricsAddress()));
    }
    // A refused socket ends the run before the log or the board hear of it.
    if (!options.control.isEmpty() &&
        !startControl(additions, cycle, nullptr, options.control, &error)) {
        ErrorView::say(QStringLiteral("cannot listen for control: ") + error);
        return 2;
    }
    const QString log = options.log.isEmpty() ? QStringLiteral("-") : options.log;
    if (log == u"-" && !standardOutputOpen()) {
        ErrorView::say(QStringLiteral("no standard output for the readings: give --log FILE"));
        return 2;
    }
    if (!additions.startLog(log, &error)) {
        ErrorView::say(QStringLiteral("cannot record the readings: ") + error);
        return 2;
    }
    // A number is a port number as the window's box takes it; anything else names a board.
    const QString port = options.port.trimmed();
    if (!port.isEmpty() && port[0].isDigit())
        view.port = port;
    else
        additions.setPortName(options.port);
    if (options.reopen)
        additions.setReopen(true);

    cycle.open();
    view.started = true;
    if (!cycle.serial->portOpen()) {
        if (!options.reopen) {
            ErrorView::say(QStringLiteral("no board to poll: ") + view.lastCause);
            return 1;
        }
        ErrorView::say(QStringLiteral("waiting for the board: ") + view.lastCause);
        additions.awaitBoard();
    } else {
        const QStringList ports = cycle.serial->portList();
        const qint16 n = cycle.serial->commPort();
        ErrorView::say(QStringLiteral("polling %1 (port %2), channel %3")
                           .arg(n >= 1 && n <= ports.size() ? ports[n - 1] : options.port)
                           .arg(n)
                           .arg(options.channel.isEmpty() ? QStringLiteral("0") : options.channel));
    }

    return app.exec();
}

} // namespace panel
