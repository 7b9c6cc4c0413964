/*
 * Ties the control server to a running panel, and takes a single reading for the command line.
 * startControl passes rows on to the server and gives it handlers that act on the cycle, or
 * through the window's own controls when there is a window. runRead gets its reading either from a
 * panel, by subscribing on its control socket, or from a board it opens itself, and returns the
 * exit status: 0 for a reading, 1 for none, 3 for one outside the limits.
 */
#include "controlwiring.h"

#include "additions.h"
#include "board.h"
#include "controlserver.h"
#include "failure.h"
#include "numbers.h"
#include "options.h"
#include "pollingcycle.h"
#include "readinglimits.h"
#include "startup.h"
#include "tarn_simple.h"
#include "trendwindow.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPushButton>

namespace panel {

// How long --read waits for the panel's next reading: many ticks, for a panel that is busy.
static constexpr int kReadWaitMs = 5000;

// A QJsonValue made without a value is JSON null, so the key stays in the reply even when its text
// is empty.
static QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// The server returned belongs to additions; null, with the cause in *error, when it cannot listen.
// window may be null. The handlers keep references to cycle and additions and the bare window
// pointer, so these must live as long as requests can come in.
ControlServer *startControl(Additions &additions, PollingCycle &cycle, TARN_Simple *window,
                            const QString &path, QString *error)
{
    auto *server = new ControlServer(&additions);
    if (!server->listen(path, error)) {
        delete server;
        return nullptr;
    }
    // The origin of elapsed_ms for as long as the sink is given 0 as the log's start.
    const qint64 ownStartNs = ReadingsLog::now(ReadingsLog::Event::Read).steadyNs;
    // Written by the row sink and read by the Open handler; shared ownership keeps it for as long
    // as either lambda exists.
    auto openCause = std::make_shared<QString>(); // the last OPEN's, for its reply
    additions.setRowSink(
        [server, ownStartNs, openCause](const ReadingsLog::Row &row, qint64 logNs) {
            if (row.event == ReadingsLog::Event::Open)
                *openCause = row.cause;
            // Set before publish, which works out elapsed_ms from it, and again for each row, so a
            // log's start takes over with the first row that carries one.
            server->setStartNs(logNs ? logNs : ownStartNs);
            server->publish(row);
        });
    using Command = ControlServer::Command;
    using Reply = ControlServer::Reply;
    server->setHandler(Command::Channel, [&cycle, window](const QJsonObject &request) {
        // toInt loses nothing here: the server has already refused whatever is not a whole number
        // from 0 to 255.
        const QString text = QString::number(request[u"value"].toInt());
        if (window)
            window->InputID->setText(text); // its text, changed, is the cycle's
        else
            cycle.setChannelText(text);
        return Reply();
    });
    server->setHandler(Command::Open, [&cycle, window, openCause](const QJsonObject &) {
        // Emptied first, so that a failure now is not explained by the cause of an earlier
        // attempt.
        openCause->clear();
        if (window)
            window->OpenPort->click();
        else
            cycle.open();
        // The port decides, not the cause: with the port open the reply is ok, whatever the row
        // said. If no Open row left a cause, the general words are used.
        if (!cycle.serial->portOpen())
            return Reply{openCause->isEmpty() ? QStringLiteral("OPEN opened nothing") : *openCause,
                         {}};
        return Reply();
    });
    server->setHandler(Command::Identity, [&additions, &cycle](const QJsonObject &) {
        if (!cycle.serial->portOpen())
            return Reply{QStringLiteral("no board is open"), {}};
        const board::PortIdentity &id = additions.openBoard();
        const QJsonObject identity{{QStringLiteral("device"), textOrNull(id.device)},
                                   {QStringLiteral("vendor_id"), textOrNull(id.vendorId)},
                                   {QStringLiteral("product_id"), textOrNull(id.productId)},
                                   {QStringLiteral("serial_number"), textOrNull(id.serialNumber)},
                                   {QStringLiteral("manufacturer"), textOrNull(id.manufacturer)},
                                   {QStringLiteral("product"), textOrNull(id.product)},
                                   {QStringLiteral("location"), textOrNull(id.location)}};
        return Reply{{}, {{QStringLiteral("identity"), identity}}};
    });
    server->setHandler(Command::Stats, [&additions](const QJsonObject &) {
        const TrendModel &trend = *additions.trendModel();
        const qint64 readings = trend.readings();
        // Null in place of a figure while there are no readings. The argument is worked out either
        // way, so minimum(), maximum() and mean() are called even then.
        const auto some = [readings](const QJsonValue &value) {
            return readings ? value : QJsonValue();
        };
        QJsonObject causes;
        for (const auto &[cause, count] : trend.causes())
            causes[cause] = count;
        // The exchange times have a count of their own, and their functions are called only when
        // it is above zero.
        const bool timed = trend.exchanges() > 0;
        const QJsonObject stats{{QStringLiteral("readings"), readings},
                                {QStringLiteral("minimum"), some(trend.minimum())},
                                {QStringLiteral("maximum"), some(trend.maximum())},
                                {QStringLiteral("mean"), some(trend.mean())},
                                {QStringLiteral("failures"), trend.failures()},
                                {QStringLiteral("causes"), causes},
                                {QStringLiteral("missed"), trend.missed()},
                                {QStringLiteral("exchange_median_ms"),
                                 timed ? QJsonValue(trend.exchangeMedianMs()) : QJsonValue()},
                                {QStringLiteral("exchange_max_ms"),
                                 timed ? QJsonValue(trend.exchangeMaxMs()) : QJsonValue()}};
        return Reply{{}, {{QStringLiteral("stats"), stats}}};
    });
    return server;
}

namespace {

// On Windows too, where a program of the window kind has an output only when given one.
void sayError(const QString &text)
{
    say(QStringLiteral("tarn-usbio: ") + text + u'\n', Said::Error);
}

// The reading on standard output; status 3 when it lies outside the limits asked for.
int printReading(qint64 reading, const std::optional<Limits> &limits)
{
    // Printed before the limits are looked at, so a script gets the value with status 3 as well.
    say(QString::number(reading) + u'\n', Said::Output);
    return limits && !withinLimits(*limits, qint16(reading)) ? 3 : 0;
}

// The next read row of the panel at `path`.
int readFromPanel(const QString &path, const std::optional<Limits> &limits)
{
    // No event loop runs here; the blocking waits move the socket on. Connecting has 5 seconds of
    // its own and the deadline starts after it, so the whole may take about ten.
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kReadWaitMs)) {
        sayError(QStringLiteral("no panel at %1: %2").arg(path, socket.errorString()));
        return 1;
    }
    socket.write("{\"cmd\":\"subscribe\"}\n");
    const QDeadlineTimer deadline(kReadWaitMs);
    while (!deadline.hasExpired()) {
        // Lines already in the buffer are looked for first, since waiting is only for new bytes. A
        // wait that fails while connected goes round to the deadline; a lost connection ends the
        // loop.
        if (!socket.canReadLine() && !socket.waitForReadyRead(int(deadline.remainingTime()))) {
            if (socket.state() != QLocalSocket::ConnectedState)
                break;
            continue;
        }
        while (socket.canReadLine()) {
            const QJsonObject line = QJsonDocument::fromJson(socket.readLine()).object();
            // Rows carry no ok, so this is a refusal or a parting line, such as the one a client
            // over the limit of 32 gets. The subscription's own ok reply has no event and is
            // skipped further down.
            if (line.contains(u"ok") && !line[u"ok"].toBool()) {
                sayError(
                    QStringLiteral("the panel at %1: %2").arg(path, line[u"error"].toString()));
                return 1;
            }
            const QString event = line[u"event"].toString();
            if (event == u"close") {
                sayError(QStringLiteral("the panel closed the port: ") + line[u"cause"].toString());
                return 1;
            }
            if (event != u"read")
                continue;
            // A failed read has null here and its cause beside it. It ends the wait too: no later
            // row is tried.
            if (line[u"reading"].isDouble())
                return printReading(line[u"reading"].toInteger(), limits);
            sayError(QStringLiteral("X: ") + line[u"cause"].toString());
            return 1;
        }
    }
    // The socket's state tells a panel that sent no read row in time from one that went away.
    sayError(socket.state() == QLocalSocket::ConnectedState
                 ? QStringLiteral("no reading from the panel at %1 in %2 s (is it polling?)")
                       .arg(path)
                       .arg(kReadWaitMs / 1000)
                 : QStringLiteral("the panel at %1 went: %2").arg(path, socket.errorString()));
    return 1;
}

// What OPEN would show, kept: the cause of a failure, the port a named board has.
class ReadView : public PollingCycle::View
{
public:
    // cause stays empty until a failure is shown; readFromBoard goes by that after opening.
    QString port, cause;
    QString portText() override { return port; }
    void setPortText(const QString &text) override { port = text; }
    void showReading(qint16) override {}
    void showFailure(const QString &why) override { cause = why; }
    bool showShortReply(const QByteArray &reply) override
    {
        cause = PollingCycle::shortReplyText(reply);
        return true;
    }
};

// The board options.port names, opened as OPEN does, read once and closed.
int readFromBoard(const Options &options, std::unique_ptr<board::CommControl> control)
{
    PollingCycle cycle(std::move(control));
    ReadView view;
    cycle.setView(&view);
    // Declared after cycle and view, so it is destroyed before them.
    Additions additions(&cycle);
    const QString port = options.port.trimmed();
    // A port given as 3 becomes the view's port text; a name such as COM3 or /dev/ttyACM0 goes to
    // setPortName, and so does an empty one.
    if (!port.isEmpty() && port[0].isDigit())
        view.port = port; // a port number, as the window's box takes it
    else
        additions.setPortName(options.port);
    cycle.open();
    // Both are tested, so a failure shown to the view counts even when the port is open; close()
    // then runs in either case.
    if (!cycle.serial->portOpen() || !view.cause.isEmpty()) {
        cycle.close();
        sayError(QStringLiteral("no board to read: ") + view.cause);
        return 1;
    }
    std::optional<qint16> reading;
    QString why;
    try {
        // An empty channel is read as 0. The conversion stands inside the try, so a Failure from
        // it ends up as the cause printed after "X: ".
        const quint8 channel = common::toByte(common::leadingNumber(
            options.channel.isEmpty() ? QStringLiteral("0") : options.channel));
        // The callback and the last argument both write to why, which is looked at only when no
        // reading came back.
        reading = board::Leggi_Dato(
            *cycle.serial, cycle.Occupato, channel,
            [&](const QByteArray &reply) { why = PollingCycle::shortReplyText(reply); }, &why);
    } catch (const common::Failure &e) {
        why = e.cause();
    }
    // Reached after a caught Failure as well, so the port is closed before the result is printed.
    cycle.close();
    if (!reading) {
        sayError(QStringLiteral("X: ") + why);
        return 1;
    }
    return printReading(*reading, options.limits);
}

} // namespace

int runRead(const Options &options, int argc, char *argv[],
            std::unique_ptr<board::CommControl> control)
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tarn-usbio"));
    // A control path wins: the port and channel options are then not looked at, and control is
    // destroyed unused on return.
    if (!options.control.isEmpty())
        return readFromPanel(options.control, options.limits);
    return readFromBoard(options, std::move(control));
}

} // namespace panel
