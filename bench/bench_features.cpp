// What the bench features cost: the real panel (offscreen) polls the simulator, run as its own
// process, at 20 ticks a second, plain, with the readings log, with the trend window open, and
// with both; rounds interleaved, so that the machine's load falls on each alike. Per setting:
// ticks a second, processor time of the panel's process (every thread, the log's too), and the
// time the features' hooks take in a tick (what they delay it by). Then the processor time of
// a panel waiting for a board that went (--reopen) against one whose lost board is not waited
// for, and what one look at this machine's ports costs.
//
//   bench_features [ROUNDS, default 3] [SECONDS per setting, default 10] [LOG FOLDER]

#include "additions.h"
#include "counting_control.h"
#include "portidentity.h"
#include "portlist.h"
#include "stats.h"
#include "tarn_simple.h"
#include "trendwindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <map>

// Taken from the steady clock, which never steps back when the wall time is set. Its zero point is
// arbitrary, so only the difference of two calls means anything.
static qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Passes every call on to the features, timing the ones inside a tick.
class Timing : public PanelObserver
{
public:
    explicit Timing(PanelObserver &inner) : m_inner(inner) {}
    std::vector<double> hookNs;
    // Unlike hookNs this is a running sum, and it leaves out time in which the thread was blocked
    // or not scheduled.
    double hookCpu = 0; // seconds of the window thread's processor time, all ticks

    QString opening() override { return m_inner.opening(); }
    void opened(bool outputsOn, const QString &cause) override { m_inner.opened(outputsOn, cause); }
    void tickStarting() override
    {
        const double cpu = seconds(CLOCK_THREAD_CPUTIME_ID);
        const qint64 start = nowNs();
        m_inner.tickStarting();
        // Kept until ticked adds its own share: 3000 ns here and 5000 ns there give one sample of
        // 8000 ns.
        m_startNs = nowNs() - start;
        hookCpu += seconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
    }
    void ticked(const Tick &tick) override
    {
        const double cpu = seconds(CLOCK_THREAD_CPUTIME_ID);
        const qint64 start = nowNs();
        m_inner.ticked(tick);
        // The clock is read before push_back runs, so a growing vector does not lengthen the wall
        // sample.
        hookNs.push_back(double(nowNs() - start + m_startNs));
        hookCpu += seconds(CLOCK_THREAD_CPUTIME_ID) - cpu;
    }
    void lost(const QString &cause) override { m_inner.lost(cause); }

private:
    PanelObserver &m_inner;
    qint64 m_startNs = 0;
};

// Filled by position at the end of measure, so the order of the fields matters. 100 in cpu or
// hookCpu is one core fully used; cpu can pass 100 when several threads are busy.
struct Result
{
    double ticks, cpu;
    std::vector<double> hookNs;
    double hookCpu; // % of a core
};

// Builds a fresh panel for one setting, lets it poll, and takes the counters and clocks before and
// after the measured stretch. The simulator must already be running under root. The waits run the
// event loop, so the panel's timers and events are served during them.
static Result measure(const QString &root, const QString &logPath, bool trend, int secs)
{
    auto control = std::make_unique<CountingControl>(root);
    // The panel takes the control over on the next line; this plain pointer keeps its read count
    // in reach and is good only while w lives.
    CountingControl *counter = control.get();
    TARN_Simple w(std::move(control));
    auto *additions = new panel::Additions(&w);
    w.show();
    if (!logPath.isEmpty()) {
        QString error;
        if (!additions->startLog(logPath, &error))
            std::fprintf(stderr, "%s\n", qPrintable(error));
    }
    if (trend)
        additions->showTrend();
    Timing timing(*additions);
    // Wrapped only if an observer is set by now, after the log and trend were switched on. A panel
    // without one is measured without one: hookNs stays empty and the table shows a dash.
    if (w.observer())
        w.setObserver(&timing);
    w.OpenPort->click();
    QTest::qWait(1000); // settle
    // Drops what the opening and the first second added, so the samples cover the same stretch as
    // reads0 and cpu0, taken next.
    timing.hookNs.clear();
    timing.hookCpu = 0;
    const int reads0 = counter->reads;
    const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(secs * 1000);
    // The real length is the divisor, since qWait can overrun: 200 reads in 10.0 s give 20 ticks a
    // second, and 0.25 s of processor time gives 2.5 %.
    const double elapsed = double(clock.elapsed()) / 1000.0;
    Result r{(counter->reads - reads0) / elapsed,
             (seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / elapsed * 100.0, timing.hookNs,
             timing.hookCpu / elapsed * 100.0};
    // timing is declared after w and so destroyed before it; without this the panel would be left
    // pointing at a dead observer while it closes.
    w.setObserver(additions);
    w.close();
    return r;
}

// Takes its own copy to sort, so the caller's order stays. q must lie in 0 to 1, where 0 gives the
// smallest and 1 the largest. The rank is cut down, not interpolated: the median of four values is
// at index int(0.5 * 3) = 1, the lower of the middle two. An empty set gives 0.
static double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[size_t(q * double(v.size() - 1))];
}

int main(int argc, char *argv[])
{
    // Must come before the QApplication, which picks its platform plugin as it is made.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi gives 0 for text that is no number, so such an argument ends up as the minimum, 1 round
    // here and 2 s below.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int duration = argc > 2 ? std::max(2, atoi(argv[2])) : 10;
    QTemporaryDir logs(argc > 3 ? QString::fromLocal8Bit(argv[3]) + QStringLiteral("/logXXXXXX")
                                : QDir::tempPath() + QStringLiteral("/logXXXXXX"));
    // Stands in for the file system's root: the simulator puts its link under dev here, and the
    // panel's control is given the same root.
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("dev"));
    QProcess board;
    board.start(QCoreApplication::applicationDirPath() +
                    QStringLiteral("/../boardsim/tarn-boardsim"),
                {QStringLiteral("--link"), root.path() + QStringLiteral("/dev/ttyACM0"),
                 QStringLiteral("--ramp")});
    // The first output is taken as the sign that the simulator is up.
    if (!board.waitForReadyRead(5000)) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    // Read and dropped during the waits, or QProcess would keep collecting the output in memory.
    QObject::connect(&board, &QProcess::readyReadStandardOutput,
                     [&] { board.readAllStandardOutput(); });

    // Indexed by setting: 1 and 3 have the log, 2 and 3 the trend window.
    const char *const names[] = {"plain", "readings log", "trend window open", "log and trend"};
    std::map<int, std::vector<Result>> results;
    std::vector<double> logRatio, trendRatio, bothRatio;
    for (int round = 0; round < rounds; ++round) {
        Result r[4];
        for (int k = 0; k < 4; ++k) {
            // Round 0 runs 0, 1, 2, 3 and round 1 runs 1, 2, 3, 0. Results are stored by setting,
            // not by turn, so the ratios below pair the right ones.
            const int setting = (k + round) % 4; // each goes first in turn
            const QString log = setting == 1 || setting == 3
                                    ? logs.filePath(QStringLiteral("r%1.csv").arg(round))
                                    : QString();
            r[setting] = measure(root.path(), log, setting >= 2, duration);
            results[setting].push_back(r[setting]);
        }
        // Divided by the plain run of the same round, so that load lasting the whole round largely
        // cancels: 2.2 % against 2.0 % gives 1.1, printed as +10.0 %.
        logRatio.push_back(r[1].cpu / r[0].cpu);
        trendRatio.push_back(r[2].cpu / r[0].cpu);
        bothRatio.push_back(r[3].cpu / r[0].cpu);
    }

    std::printf("Bench features: %d rounds of %d s per setting, interleaved; panel offscreen, "
                "simulator in its own process, log in %s\n\n",
                rounds, duration, qPrintable(logs.path()));
    std::printf("| setting | ticks/s | panel cpu, %% of a core (median, range) | "
                "vs plain, same round (median, range) | features' hooks a tick: median, p99, "
                "max | hooks' processor time, %% of a core |\n|---|---|---|---|---|---|\n");
    for (int s = 0; s < 4; ++s) {
        std::vector<double> ticks, cpu, hooks, hookCpu;
        for (const Result &r : results[s]) {
            hookCpu.push_back(r.hookCpu);
            ticks.push_back(r.ticks);
            cpu.push_back(r.cpu);
            // Hook samples of all rounds are pooled, one per tick, so p99 and max are over single
            // ticks; the other columns have one value per round.
            hooks.insert(hooks.end(), r.hookNs.begin(), r.hookNs.end());
        }
        const std::vector<double> *ratio = s == 1   ? &logRatio
                                           : s == 2 ? &trendRatio
                                           : s == 3 ? &bothRatio
                                                    : nullptr;
        char vs[96] = "-";
        if (ratio)
            std::snprintf(vs, sizeof vs, "%+.1f %% (%+.1f to %+.1f)",
                          (quantile(*ratio, 0.5) - 1) * 100, (quantile(*ratio, 0) - 1) * 100,
                          (quantile(*ratio, 1) - 1) * 100);
        char hook[96] = "-";
        if (!hooks.empty())
            std::snprintf(hook, sizeof hook, "%.1f us, %.1f us, %.1f us",
                          quantile(hooks, 0.5) / 1e3, quantile(hooks, 0.99) / 1e3,
                          quantile(hooks, 1) / 1e3);
        std::printf("| %s | %.2f | %.3f (%.3f to %.3f) | %s | %s | %.4f |\n", names[s],
                    quantile(ticks, 0.5), quantile(cpu, 0.5), quantile(cpu, 0), quantile(cpu, 1),
                    vs, hook, quantile(hookCpu, 0.5));
    }

    // What the open trend window does once a second, with a full ten minutes to draw.
    {
        panel::TrendModel model;
        // One point each 50 ms, as a tick would add, with readings that climb from 0 to 1023 and
        // start over.
        for (qint64 ms = 0; ms <= panel::TrendModel::kSpanMs; ms += 50)
            model.add(ms, qint16(ms / 50 % 1024), QString(), 400000);
        panel::TrendWindow trend(model);
        trend.show();
        QTest::qWait(200);
        std::vector<double> each;
        for (int i = 0; i < 100; ++i) {
            // A new point comes before each refresh, as in use, so the refresh does not meet an
            // unchanged model.
            model.add(panel::TrendModel::kSpanMs + i, 5, QString(), 400000);
            const double cpu = seconds(CLOCK_THREAD_CPUTIME_ID);
            trend.refresh();
            // repaint draws at once instead of leaving it to the event loop, and sendPostedEvents
            // delivers what the refresh posted, so both fall between the two clock readings.
            trend.repaint();
            QCoreApplication::sendPostedEvents();
            each.push_back(seconds(CLOCK_THREAD_CPUTIME_ID) - cpu);
        }
        // With one refresh a second, its seconds of processor time are also its share of a core:
        // 0.0004 s is 0.04 %.
        std::printf("\nThe trend window's refresh (once a second), 12,000 points: median %.0f us, "
                    "p90 %.0f us of processor time, %.4f %% of a core\n",
                    quantile(each, 0.5) * 1e6, quantile(each, 0.9) * 1e6,
                    quantile(each, 0.5) * 100.0);
    }

    // A board that went, waited for, against one not waited for: a board of its own in a tree
    // of its own, opened, then gone (the simulator's hang-up takes its link), the panel closed.
    std::vector<double> idle, waiting, idleThread, waitingThread;
    int looks = 0;
    for (int round = 0; round < rounds; ++round) {
        for (const bool reopen : {false, true}) {
            // Declared before the simulator and the panel, so the folder is removed only after
            // both are destroyed.
            QTemporaryDir tree;
            QDir(tree.path()).mkpath(QStringLiteral("dev"));
            QProcess gone;
            gone.start(board.program(),
                       {QStringLiteral("--link"), tree.path() + QStringLiteral("/dev/ttyACM0")});
            if (!gone.waitForReadyRead(5000)) {
                std::fprintf(stderr, "the simulator did not start\n");
                return 1;
            }
            auto control = std::make_unique<CountingControl>(tree.path());
            const CountingControl *counter = control.get();
            TARN_Simple w(std::move(control));
            auto *additions = new panel::Additions(&w, tree.path());
            w.show();
            additions->setReopen(reopen);
            w.OpenPort->click();
            QTest::qWait(300);
            gone.write("hangup\n");
            QElapsedTimer clock;
            clock.start();
            // Waits in short steps with the event loop running, so that the panel can notice the
            // loss, for 5 s at most.
            while (w.serial->portOpen() && clock.elapsed() < 5000)
                QTest::qWait(10);
            // Confirms that each run is in the state it is meant to measure: port closed, and
            // waiting for the board exactly when reopen is set. Otherwise the two rows would not
            // compare what their labels say.
            if (w.serial->portOpen() || additions->waitingForBoard() != reopen) {
                std::fprintf(stderr, "the port was not lost as an unplug\n");
                return 1;
            }
            QTest::qWait(500);
            // Read after half a second's settling, so looks made right at the loss are not counted
            // in the rate.
            const int lists0 = counter->lists;
            const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
            // The window thread's clock beside the process's: the gap between the two figures is
            // what other threads used.
            const double thread0 = seconds(CLOCK_THREAD_CPUTIME_ID);
            QTest::qWait(duration * 1000);
            (reopen ? waiting : idle)
                .push_back((seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / duration * 100.0);
            (reopen ? waitingThread : idleThread)
                .push_back((seconds(CLOCK_THREAD_CPUTIME_ID) - thread0) / duration * 100.0);
            if (reopen)
                looks += counter->lists - lists0;
            w.close();
            gone.write("quit\n");
            gone.waitForFinished(3000);
        }
    }
    // looks is summed over the rounds, hence the division by both: 30 looks in 3 rounds of 10 s
    // are 1.0 a second.
    std::printf("\n| port lost, for %d s | panel cpu, %% of a core (median, range) | window's "
                "thread |\n|---|---|---|\n| not waited for | %.4f (%.4f to %.4f) | %.4f |\n"
                "| waited for (--reopen), %.1f looks a second | %.4f (%.4f to %.4f) | %.4f |\n",
                duration, quantile(idle, 0.5), quantile(idle, 0), quantile(idle, 1),
                quantile(idleThread, 0.5), double(looks) / (duration * rounds),
                quantile(waiting, 0.5), quantile(waiting, 0), quantile(waiting, 1),
                quantile(waitingThread, 0.5));

    // What a look costs on this machine's own ports: the list, and each port's identity.
    {
        const QStringList ports = board::serialPortList();
        // A fixed identity to search for. The search's result is dropped, as only its cost counts.
        const board::PortIdentity gone{QStringLiteral("/dev/ttyACM9"),
                                       QStringLiteral("1209"),
                                       QStringLiteral("c0de"),
                                       QStringLiteral("TB-0001"),
                                       {},
                                       {},
                                       QStringLiteral("1-9:1.0")};
        std::vector<double> each;
        for (int i = 0; i < 200; ++i) {
            // Processor time of this thread alone, so time spent blocked on the system is not in
            // the figure.
            const double cpu = seconds(CLOCK_THREAD_CPUTIME_ID);
            board::serialPortList();
            board::findBoard(gone, QStringLiteral("/"));
            each.push_back(seconds(CLOCK_THREAD_CPUTIME_ID) - cpu);
        }
        std::printf("\nA look at this machine's %lld serial ports: median %.0f us, p90 %.0f us "
                    "of processor time\n",
                    static_cast<long long>(ports.size()), quantile(each, 0.5) * 1e6,
                    quantile(each, 0.9) * 1e6);
    }
    // Asks the simulator to end by itself and gives it 3 s; one still running then is killed when
    // board is destroyed.
    board.write("quit\n");
    board.waitForFinished(3000);
    return 0;
}
