// What one row of the readings log costs: rows handed to a log one at a time, paced so that
// each wakes the log's thread as a tick's row does, in rounds interleaved with the same loop
// without a log. Per row: the processor time on the handing thread (the poll's share: making
// the row and queueing it), its wall time there (the most a row delays a tick), and the
// processor time of the whole process, the log's thread included, less the loop's own.
//
//   log_row [ROWS a round, default 2000] [ROUNDS, default 5] [PACE us, default 2000] [FOLDER]

#include "readingslog.h"
#include "stats.h"
#include "tickrow.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <thread>

using panel::ReadingsLog;

struct Round
{
    double threadCpu = 0;  // seconds, handing the rows over
    double processCpu = 0; // seconds, every thread, the whole round
    std::vector<double> wall;
};

static Round run(ReadingsLog *log, int rows, std::chrono::microseconds pace)
{
    Round r;
    const double process = seconds(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < rows; ++i) {
        std::this_thread::sleep_for(pace);
        if (!log)
            continue;
        const double cpu = seconds(CLOCK_THREAD_CPUTIME_ID);
        const double start = seconds(CLOCK_MONOTONIC);
        log->add(tickRow(i)); // as a tick's row: the clocks, the fields, the queue
        r.wall.push_back(seconds(CLOCK_MONOTONIC) - start);
        r.threadCpu += seconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
    }
    if (log)
        log->close(); // what is queued written: the round's rows are all paid for
    r.processCpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - process;
    return r;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const std::chrono::microseconds pace(argc > 3 ? std::atoi(argv[3]) : 2000);
    QTemporaryDir temporary(argc > 4 ? QDir(QString::fromLocal8Bit(argv[4])).filePath("log-XXXXXX")
                                     : QDir::temp().filePath("log-XXXXXX"));
    std::vector<double> handing, total, wall;
    double worst = 0;
    for (int round = 0; round < rounds; ++round) {
        const Round bare = run(nullptr, rows, pace);
        ReadingsLog log;
        QString error;
        if (!log.open(temporary.filePath(QStringLiteral("rows.csv")), {QStringLiteral("bench")},
                      &error)) {
            std::fprintf(stderr, "log_row: %s\n", qPrintable(error));
            return 1;
        }
        log.describe({QStringLiteral("port: /dev/ttyACM0 (port 1)")});
        const Round logged = run(&log, rows, pace);
        handing.push_back(logged.threadCpu / rows);
        total.push_back((logged.processCpu - bare.processCpu) / rows);
        for (double w : logged.wall) {
            wall.push_back(w);
            worst = std::max(worst, w);
        }
    }
    std::printf("%d rounds of %d rows, one every %lld us, to %s\n\n", rounds, rows,
                (long long)pace.count(), qPrintable(temporary.path()));
    header("a row");
    row("processor, handing it over", spread(handing), "us", 1e6);
    row("processor, all threads", spread(total), "us", 1e6);
    row("wall, handing it over", spread(wall), "us", 1e6);
    std::printf("\nlongest hand-over: %.1f us\n", worst * 1e6);
    return 0;
}
