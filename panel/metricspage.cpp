#include "metricspage.h"

#include <CivetServer.h>
#include <QHostAddress>
#include <QRegularExpression>
#include <civetweb.h>
#include <cstring>
#include <map>
#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>
#include <set>
#include <vector>

namespace panel {

namespace {

using prometheus::Counter;
using prometheus::Family;
using prometheus::Gauge;
using prometheus::Histogram;
using prometheus::Labels;

// The exchange takes a millisecond or two on USB; the board's own bounds are 50 and 200 ms, a
// hung read ends at the second.
const Histogram::BucketBoundaries kExchangeBuckets{0.001, 0.002, 0.005, 0.01, 0.02,
                                                   0.05,  0.1,   0.2,   0.5,  1.0};

std::string str(const QString &text)
{
    return text.toStdString();
}

} // namespace

struct MetricsPage::Series
{
    explicit Series(const QString &version);
    void useBoard(const board::PortIdentity &identity);
    void useChannel(int channel);
    Counter *failed(const QString &cause);
    void dropReading();
    void dropChannel(); // its reading and the time of it

    std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
    Family<Gauge> &reading, &readingTime, &portOpen, &boardInfo, &buildInfo;
    Family<Counter> &readings, &failedReadings, &missedTicks, &reopens;
    Family<Histogram> &exchange;

    // The series of the board and channel in use; reading is null while absent.
    Labels board;
    Gauge *open = nullptr, *info = nullptr;
    Counter *missed = nullptr, *reopened = nullptr;
    Histogram *exchangeTime = nullptr;
    int channel = -2; // -2: none yet
    Labels channelLabels;
    Gauge *value = nullptr, *valueTime = nullptr;
    Counter *readCount = nullptr;
    std::map<QString, Counter *> failures; // of the channel in use, by the cause counted
    std::set<QString> causes;              // counted apart so far
};

MetricsPage::Series::Series(const QString &version)
    : reading(prometheus::BuildGauge()
                  .Name("tarn_usbio_reading")
                  .Help("The last reading; absent while the last tick showed X")
                  .Register(*registry)),
      readingTime(prometheus::BuildGauge()
                      .Name("tarn_usbio_reading_timestamp_seconds")
                      .Help("When the last reading was taken, in Unix time")
                      .Register(*registry)),
      portOpen(prometheus::BuildGauge()
                   .Name("tarn_usbio_port_open")
                   .Help("1 while the port is open")
                   .Register(*registry)),
      boardInfo(prometheus::BuildGauge()
                    .Name("tarn_usbio_board_info")
                    .Help("The board last opened, in its labels")
                    .Register(*registry)),
      buildInfo(prometheus::BuildGauge()
                    .Name("tarn_usbio_build_info")
                    .Help("The program's version, in its label")
                    .Register(*registry)),
      readings(prometheus::BuildCounter()
                   .Name("tarn_usbio_readings_total")
                   .Help("Ticks that showed a reading")
                   .Register(*registry)),
      failedReadings(prometheus::BuildCounter()
                         .Name("tarn_usbio_failed_readings_total")
                         .Help("Ticks that showed X, by cause")
                         .Register(*registry)),
      missedTicks(prometheus::BuildCounter()
                      .Name("tarn_usbio_missed_ticks_total")
                      .Help("Ticks of the timer's grid that did not run")
                      .Register(*registry)),
      reopens(prometheus::BuildCounter()
                  .Name("tarn_usbio_reopens_total")
                  .Help("Times the same board was opened again after it was lost")
                  .Register(*registry)),
      exchange(prometheus::BuildHistogram()
                   .Name("tarn_usbio_exchange_seconds")
                   .Help("How long a tick's exchange with the board took")
                   .Register(*registry))
{
    buildInfo.Add({{"version", str(version)}}).Set(1);
}

void MetricsPage::Series::dropReading()
{
    if (value)
        reading.Remove(std::exchange(value, nullptr));
}

void MetricsPage::Series::dropChannel()
{
    dropReading();
    if (valueTime)
        readingTime.Remove(std::exchange(valueTime, nullptr));
    channel = -2;
}

void MetricsPage::Series::useBoard(const board::PortIdentity &identity)
{
    Labels labels{{"port", str(identity.device)}};
    if (!identity.serialNumber.isEmpty())
        labels["serial"] = str(identity.serialNumber);
    Labels about = labels;
    const std::pair<const char *, const QString *> fields[] = {
        {"vendor_id", &identity.vendorId},
        {"product_id", &identity.productId},
        {"manufacturer", &identity.manufacturer},
        {"product", &identity.product},
        {"location", &identity.location}};
    for (const auto &[name, field] : fields) {
        if (!field->isEmpty())
            about[name] = str(*field);
    }
    if (info)
        boardInfo.Remove(info);
    info = &boardInfo.Add(about);
    info->Set(1);
    if (labels != board) {
        dropChannel(); // the last board's reading goes with it
        board = labels;
        open = &portOpen.Add(board);
        missed = &missedTicks.Add(board);
        reopened = &reopens.Add(board);
        exchangeTime = &exchange.Add(board, kExchangeBuckets);
    }
    open->Set(1);
}

void MetricsPage::Series::useChannel(int number)
{
    if (number == channel)
        return;
    dropChannel();
    channel = number;
    channelLabels = board;
    if (number >= 0)
        channelLabels["channel"] = std::to_string(number);
    readCount = nullptr; // with the first reading, as its value
    failures.clear();
}

Counter *MetricsPage::Series::failed(const QString &cause)
{
    QString counted = cause.isEmpty() ? QStringLiteral("unknown") : cause;
    if (!causes.count(counted)) {
        if (int(causes.size()) < kMaxCauses)
            causes.insert(counted);
        else
            counted = QStringLiteral("other");
    }
    Counter *&counter = failures[counted];
    if (!counter) {
        Labels labels = channelLabels;
        labels["cause"] = str(counted);
        counter = &failedReadings.Add(labels);
    }
    return counter;
}

struct MetricsPage::Server
{
    std::unique_ptr<prometheus::Exposer> exposer;
    QString host;
    bool ipv6 = false;
};

namespace {

// Only GET /metrics reaches the page; everything else is answered here, without a body.
int refuseOthers(mg_connection *conn)
{
    const mg_request_info *request = mg_get_request_info(conn);
    const bool page =
        request->local_uri_raw && std::strcmp(request->local_uri_raw, "/metrics") == 0;
    if (page && std::strcmp(request->request_method, "GET") == 0)
        return 0;
    const int status = page ? 405 : 404;
    mg_printf(conn, "HTTP/1.1 %d %s\r\n%sContent-Length: 0\r\nConnection: close\r\n\r\n", status,
              page ? "Method Not Allowed" : "Not Found", page ? "Allow: GET\r\n" : "");
    return status;
}

// civetweb says why it could not start through its log; the first line is the reason.
thread_local std::string *startupError = nullptr;

int keepStartupError(const mg_connection *, const char *message)
{
    if (startupError && startupError->empty())
        *startupError = message;
    return 1; // nothing is written anywhere at run time: a flood of bad requests is no log
}

// "cannot bind to 127.0.0.1:9464: 98 (Address already in use)" says the system's words last.
QString civetwebCause(const std::string &message)
{
    static const QRegularExpression bind(QStringLiteral("^cannot bind to .*: -?\\d+ \\((.*)\\)$"));
    const QString text = QString::fromStdString(message).trimmed();
    const QRegularExpressionMatch m = bind.match(text);
    if (m.hasMatch())
        return m.captured(1);
    return text.isEmpty() ? QStringLiteral("the server did not start") : text;
}

} // namespace

bool MetricsPage::parseAddress(const QString &text, Address *address, QString *error)
{
    const auto fail = [&](const QString &why) {
        *error = (text.isEmpty() ? QStringLiteral("an empty address") : text) +
                 QStringLiteral(": ") + why;
        return false;
    };
    static const QRegularExpression form(
        QStringLiteral("^(?:(?:\\[([^\\]]*)\\]|([^:\\[\\]]*)):)?([^:]*)$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return fail(QStringLiteral("not ADDRESS:PORT (an IPv6 address goes in brackets: "
                                   "[::1]:9464)"));
    static const QRegularExpression digits(QStringLiteral("^\\d{1,5}$"));
    const QString portText = m.captured(3);
    if (!digits.match(portText).hasMatch() || portText.toInt() > 65535)
        return fail(QStringLiteral("the port must be a number from 0 to 65535"));
    Address parsed;
    parsed.port = quint16(portText.toInt());
    if (m.capturedStart(1) >= 0) {
        QHostAddress ipv6;
        if (!ipv6.setAddress(m.captured(1)) || ipv6.protocol() != QAbstractSocket::IPv6Protocol ||
            !ipv6.scopeId().isEmpty())
            return fail(QStringLiteral("not an IPv6 address in brackets"));
        parsed.host = ipv6.toString();
        parsed.ipv6 = true;
    } else if (m.capturedStart(2) < 0) {
        parsed.host = QStringLiteral("127.0.0.1"); // a bare port: loopback
    } else {
        static const QRegularExpression ipv4(
            QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
        const QRegularExpressionMatch v4 = ipv4.match(m.captured(2));
        QStringList parts; // in decimal: a leading zero is no octal here
        for (int i = 1; v4.hasMatch() && i <= 4 && v4.captured(i).toInt() <= 255; ++i)
            parts << QString::number(v4.captured(i).toInt());
        if (parts.size() != 4)
            return fail(QStringLiteral("not an IPv4 address such as 127.0.0.1 (host names are "
                                       "not looked up)"));
        parsed.host = parts.join(u'.');
    }
    *address = parsed;
    return true;
}

MetricsPage::MetricsPage(const QString &version) : m_series(std::make_unique<Series>(version)) {}

MetricsPage::~MetricsPage() = default;

bool MetricsPage::start(const QString &text, QString *error)
{
    Address address;
    if (!parseAddress(text, &address, error))
        return false;
    // Debian's civetweb is built without IPv6: say so rather than what it says of the address.
    constexpr unsigned kIpv6Feature = 8;
    if (address.ipv6 && !mg_check_feature(kIpv6Feature)) {
        *error = text + QStringLiteral(": this build serves IPv4 addresses only");
        return false;
    }
    const QString listening = (address.ipv6 ? u'[' + address.host + u']' : address.host) + u':' +
                              QString::number(address.port);
    // civetweb gives a worker thread to each connection from its accept to its last byte, and
    // a connection that sends nothing holds one for request_timeout_ms. So idle connections
    // (a port scanner, a hung client) delay the page by about their number / num_threads
    // rounds of the timeout: with 64 threads and 1 s, 200 held open delay it about 3 s, and
    // some 550 would reach a scrape's 10 s timeout. A second is ample for a client to send its
    // request line (Prometheus sends it at once) and for the page, a few kilobytes, to leave.
    // Keep-alive off: a scraper's connection between scrapes would hold a thread all along.
    // The backlog holds the connections waiting for a thread rather than refusing them.
    const std::vector<std::string> options{
        "listening_ports",    str(listening),
        "num_threads",        "64",
        "request_timeout_ms", "1000",
        "enable_keep_alive",  "no",
        "max_request_size",   std::to_string(kMaxRequestBytes),
        "listen_backlog",     "1024",
    };
    CivetCallbacks callbacks;
    callbacks.begin_request = refuseOthers;
    callbacks.log_message = keepStartupError;
    std::string why;
    startupError = &why;
    auto server = std::make_unique<Server>();
    try {
        server->exposer = std::make_unique<prometheus::Exposer>(options, &callbacks);
    } catch (const std::exception &) {
        startupError = nullptr;
        *error = listening + QStringLiteral(": ") + civetwebCause(why);
        return false;
    }
    startupError = nullptr;
    server->host = address.host;
    server->ipv6 = address.ipv6;
    server->exposer->RegisterCollectable(m_series->registry);
    m_server = std::move(server);
    return true;
}

quint16 MetricsPage::port() const
{
    if (!m_server)
        return 0;
    const std::vector<int> ports = m_server->exposer->GetListeningPorts();
    return ports.empty() ? 0 : quint16(ports.front());
}

QString MetricsPage::address() const
{
    if (!m_server)
        return {};
    const QString host = m_server->ipv6 ? u'[' + m_server->host + u']' : m_server->host;
    return host + u':' + QString::number(port());
}

void MetricsPage::opened(const board::PortIdentity &identity)
{
    m_series->useBoard(identity);
}

void MetricsPage::tick(const TickFigures &figures)
{
    Series &s = *m_series;
    if (!s.open) // no board yet: its series are those of an unnamed port
        s.useBoard(board::PortIdentity{});
    s.useChannel(figures.channel);
    if (figures.missed > 0)
        s.missed->Increment(double(figures.missed));
    if (figures.exchangeNs >= 0)
        s.exchangeTime->Observe(double(figures.exchangeNs) / 1e9);
    if (figures.reading) {
        if (!s.value)
            s.value = &s.reading.Add(s.channelLabels);
        if (!s.valueTime) // with the first reading: a channel read only as X has none
            s.valueTime = &s.readingTime.Add(s.channelLabels);
        if (!s.readCount)
            s.readCount = &s.readings.Add(s.channelLabels);
        s.value->Set(*figures.reading);
        s.valueTime->Set(double(figures.wallMs) / 1000.0);
        s.readCount->Increment();
    } else {
        s.dropReading();
        s.failed(figures.cause)->Increment();
    }
}

void MetricsPage::lost()
{
    if (m_series->open)
        m_series->open->Set(0);
    m_series->dropReading();
}

void MetricsPage::reopened()
{
    if (m_series->reopened)
        m_series->reopened->Increment();
}

std::string MetricsPage::text() const
{
    return prometheus::TextSerializer().Serialize(m_series->registry->Collect());
}

} // namespace panel
