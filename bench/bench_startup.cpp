// Start-up: from starting the process to its window's first paint, and peak memory, for the
// panel and for a bare Qt window of the same size, alternating, many times.
// The platform is Qt's default (xcb with a display); set QT_QPA_PLATFORM=offscreen without one.
//
//   bench_startup [RUNS each, default 30]

#include "stats.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

struct Run
{
    double seconds;
    double kib;
};

// Runs one child to its end and fills run from the first line it prints. True means that line
// began with "shown"; after a false result the caller must not use run.
static bool start(const QString &program, Run &run, const QStringList &args = {})
{
    QProcess child;
    QElapsedTimer clock;
    // Started before the child, so that process creation and library loading count as start-up.
    clock.start();
    child.start(program, args);
    // Gives up after 10 s without output; QProcess's destructor then kills a child still running.
    if (!child.waitForReadyRead(10000))
        return false;
    // Read before the line is parsed and the child's exit awaited, so neither adds to the time.
    run.seconds = clock.nsecsElapsed() / 1e9;
    // "shown 51200" gives 51200 KiB, printed later as 50 MiB. A line without exactly two words
    // leaves the memory at 0.
    const QList<QByteArray> words = child.readLine().trimmed().split(' ');
    run.kib = words.size() == 2 ? words[1].toDouble() : 0;
    child.waitForFinished(5000);
    return words.value(0) == "shown";
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(3, atoi(argv[1])) : 30;
    const QString dir = QCoreApplication::applicationDirPath();
    std::vector<double> panelTime, bareTime, textTime, panelMem, bareMem, textMem;
    // Two extra rounds make up for the discarded ones: the default of 30 runs starts each variant
    // 32 times.
    for (int i = 0; i < runs + 2; ++i) {
        Run panel{}, bare{}, text{};
        // Starting all three in each round spreads changes in the machine's load over them. The
        // first failure skips the rest and ends the benchmark.
        if (!start(dir + QStringLiteral("/start_panel"), panel) ||
            !start(dir + QStringLiteral("/start_bare"), bare) ||
            !start(dir + QStringLiteral("/start_bare"), text, {QStringLiteral("text")})) {
            std::fprintf(stderr,
                         "a window did not show (no display? set QT_QPA_PLATFORM=offscreen)\n");
            return 1;
        }
        if (i < 2)
            continue; // warm the caches first
        panelTime.push_back(panel.seconds);
        bareTime.push_back(bare.seconds);
        panelMem.push_back(panel.kib);
        bareMem.push_back(bare.kib);
        textTime.push_back(text.seconds);
        textMem.push_back(text.kib);
    }
    std::printf(
        "Start-up to the first paint, %d runs each, platform %s\n\n", runs,
        qEnvironmentVariable("QT_QPA_PLATFORM", QStringLiteral("default")).toUtf8().constData());
    // The last argument of a row scales the stored unit to the printed one: seconds times 1e3 to
    // ms, KiB divided by 1024 to MiB.
    header("start-up");
    row("panel: time to first paint", spread(panelTime), "ms", 1e3);
    row("bare window: time to first paint", spread(bareTime), "ms", 1e3);
    row("bare window + 1 label: time", spread(textTime), "ms", 1e3);
    row("panel: peak memory", spread(panelMem), "MiB", 1.0 / 1024);
    row("bare window: peak memory", spread(bareMem), "MiB", 1.0 / 1024);
    row("bare window + 1 label: memory", spread(textMem), "MiB", 1.0 / 1024);
    // Ratios are of medians, so one slow start hardly counts: 240 ms against 200 ms gives 1.20,
    // just within the goal.
    std::printf("\npanel / bare window: time %.2f x (goal <= 1.2), memory %.2f x (goal <= 1.1)\n",
                spread(panelTime).median / spread(bareTime).median,
                spread(panelMem).median / spread(bareMem).median);
    std::printf("panel / bare window with one label: time %.2f x, memory %.2f x\n",
                spread(panelTime).median / spread(textTime).median,
                spread(panelMem).median / spread(textMem).median);
    return 0;
}
