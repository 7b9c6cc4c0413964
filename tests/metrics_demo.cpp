// Serves the metrics page with figures that change 20 times a second, for .ci/metrics to scrape
// with a real Prometheus server until the page is wired to the polling.
//
//   metrics_demo ADDRESS:PORT SECONDS LOG
//
// Prints "serving on ADDRESS:PORT" (the port resolved) once serving, then ticks for SECONDS on
// the timer's 50 ms grid and ends. Every seventh tick is an "X", which a scrape a second finds
// now and then. LOG gets a line per tick before it is served: the reading's time in ms since
// the epoch and the reading, or "X".

#include "metricspage.h"

#include <QDateTime>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: metrics_demo ADDRESS:PORT SECONDS LOG\n");
        return 2;
    }
    const int seconds = std::atoi(argv[2]);
    std::FILE *log = std::fopen(argv[3], "w");
    if (seconds <= 0 || !log) {
        std::fprintf(stderr, "metrics_demo: a number of seconds and a log it can write\n");
        return 2;
    }
    panel::MetricsPage page(QStringLiteral("demo"));
    QString error;
    if (!page.start(QString::fromLocal8Bit(argv[1]), &error)) {
        std::fprintf(stderr, "metrics_demo: %s\n", qPrintable(error));
        return 2;
    }
    std::printf("serving on %s\n", qPrintable(page.address()));
    std::fflush(stdout);

    board::PortIdentity demo;
    demo.device = QStringLiteral("/dev/ttyDEMO");
    demo.vendorId = QStringLiteral("1209");
    demo.productId = QStringLiteral("c0de");
    demo.serialNumber = QStringLiteral("DEMO1");
    page.opened(demo);

    using Clock = std::chrono::steady_clock;
    constexpr auto kTick = std::chrono::milliseconds(50);
    const auto begun = Clock::now();
    auto next = begun;
    for (int i = 0; Clock::now() - begun < std::chrono::seconds(seconds); ++i) {
        std::this_thread::sleep_until(next);
        panel::MetricsPage::TickFigures t;
        const auto late = Clock::now() - next;
        t.missed = late / kTick; // what the grid passed by while this tick was late
        next += kTick * (t.missed + 1);
        t.channel = 0;
        t.wallMs = QDateTime::currentMSecsSinceEpoch();
        t.exchangeNs = 1000000 + (i % 5) * 500000;
        if (i % 7 == 6) {
            t.cause = QStringLiteral("no reply in 50 ms");
            std::fprintf(log, "%lld,X\n", t.wallMs);
        } else {
            t.reading = qint16((i * 37) % 2001 - 1000);
            std::fprintf(log, "%lld,%d\n", t.wallMs, int(*t.reading));
        }
        std::fflush(log);
        page.tick(t);
    }
    std::fclose(log);
    return 0;
}
