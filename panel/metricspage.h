#pragma once

// The readings for Prometheus: a page in its text format (0.0.4), served at GET /metrics on an
// address of the user's choosing, read-only. The polling side tells it what happened; civetweb's
// threads serve it, so a scrape, a slow client or a flood of connections never holds a tick.
//
// parseAddress  ADDRESS:PORT as --metrics takes it: IPv4 (127.0.0.1:9464), [IPv6]:PORT, or a
//               bare PORT for loopback; port 0 takes any free one. Host names are refused: the
//               address a page is bound to should be read off the command line, not off DNS.
//               False, with why in a few words in *error, for anything else.
// start         serves the page there: false, with why in *error (a bad address, one in use,
//               one this machine does not have). What it bound: address(), port().
// opened        a port was opened, on this board: the series from here carry its labels
//               (port, serial number where it has one), and it is the board of board_info.
// tick          one tick's figures: its reading or its "X" with the cause, the exchange time,
//               the ticks missed before it. A few atomic stores; a lock only when a series
//               comes or goes (the reading after an "X", another channel) or for the
//               histogram, each held for as long as a scrape copies a number.
// lost          the port failed and was closed: not open, and no reading until the next one.
// reopened      the same board came back and was opened again (after its opened).
// text          the page as served, without the server's own series (for the tests).
//
// The series, each labelled port, serial (when the board has one) and, where it says, channel:
//   tarn_usbio_reading{channel}                    the last reading; absent after an "X"
//   tarn_usbio_reading_timestamp_seconds{channel}  when it was taken (Unix time)
//   tarn_usbio_port_open                           1 while the port is open, else 0
//   tarn_usbio_readings_total{channel}             the readings
//   tarn_usbio_failed_readings_total{channel,cause} the "X"s, by cause (kMaxCauses, then other)
//   tarn_usbio_missed_ticks_total, tarn_usbio_reopens_total
//   tarn_usbio_exchange_seconds                    the exchange time, a histogram
//   tarn_usbio_board_info{vendor_id,...}           1, with the board's identity
//   tarn_usbio_build_info{version}                 1, with the program's version (unlabelled)

#include "portidentity.h"

#include <QString>
#include <memory>
#include <optional>

namespace panel {

class MetricsPage
{
public:
    struct Address
    {
        QString host; // 127.0.0.1, ::1 (without brackets)
        quint16 port = 0;
        bool ipv6 = false;
    };
    struct TickFigures
    {
        int channel = -1;              // -1: the channel box did not convert
        std::optional<qint16> reading; // none: the tick showed "X"
        QString cause;                 // of the "X"
        qint64 wallMs = 0;             // when it was taken, since the epoch
        qint64 exchangeNs = -1;        // below 0: not an exchange (a tick under a box)
        qint64 missed = 0;             // ticks of the timer's grid missed before this one
    };

    // Causes of "X" counted apart; any further ones count as "other", as the trend's do.
    static constexpr int kMaxCauses = 12;
    // Requests are a line and a few headers; anything longer is refused.
    static constexpr int kMaxRequestBytes = 16384;

    static bool parseAddress(const QString &text, Address *address, QString *error);

    explicit MetricsPage(const QString &version);
    ~MetricsPage();
    MetricsPage(const MetricsPage &) = delete;
    MetricsPage &operator=(const MetricsPage &) = delete;

    bool start(const QString &address, QString *error);
    QString address() const; // as bound, the port resolved: 127.0.0.1:41234
    quint16 port() const;

    void opened(const board::PortIdentity &identity);
    void tick(const TickFigures &figures);
    void lost();
    void reopened();

    std::string text() const;

    struct Series; // what is kept of the series a tick touches
    struct Server;

private:
    std::unique_ptr<Series> m_series;
    std::unique_ptr<Server> m_server;
};

} // namespace panel
