// The real panel (offscreen) polling the simulator, run as a separate process, for a while in
// each of three paces: a board that answers at once, one paced like a 9600-baud line, and a
// silent one. Ticks per second, processor use of the panel's process, peak memory.
//
//   bench_polling [SECONDS per pace, default 30]

#include "counting_control.h"
#include "stats.h"
#include "tarn_simple.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <sys/resource.h>

int main(int argc, char *argv[])
{
    // Must come before the QApplication, which picks its platform plugin while being constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // atoi turns text that is no number into 0, which becomes 1 here, so elapsed time is never
    // divided by zero.
    const int duration = argc > 1 ? std::max(1, atoi(argv[1])) : 30;

    std::printf("Polling for %d s per pace, panel offscreen, simulator in its own process\n\n",
                duration);
    std::printf("| %-22s | %9s | %12s | %12s | %12s |\n", "board", "ticks/s", "panel cpu %",
                "shows", "peak MiB");
    std::printf(
        "|------------------------|-----------|--------------|--------------|--------------|\n");
    for (const char *mode : {"normal", "paced", "silent"}) {
        QTemporaryDir root;
        QDir(root.path()).mkpath(QStringLiteral("dev"));
        QProcess board;
        board.start(
            QCoreApplication::applicationDirPath() + QStringLiteral("/../boardsim/tarn-boardsim"),
            {QStringLiteral("--link"), root.path() + QStringLiteral("/dev/ttyACM0"),
             QStringLiteral("--ramp"), QStringLiteral("--mode"), QString::fromLatin1(mode)});
        board.setReadChannel(QProcess::StandardOutput);
        // The simulator's first output is taken as the sign that it is up; only then is the panel
        // built and its port opened.
        if (!board.waitForReadyRead(5000)) {
            std::fprintf(stderr, "the simulator did not start\n");
            return 1;
        }
        auto control = std::make_unique<CountingControl>(root.path());
        // Taken before the move, since the unique_ptr is empty afterwards. The window owns the
        // control from then on, so the pointer is used only while w lives.
        CountingControl *counter = control.get();
        TARN_Simple w(std::move(control));
        w.show();
        w.OpenPort->click();
        QTest::qWait(500); // settle

        // Differences from these starting values keep start-up and settling out of the figures:
        // 600 reads over 30 s are 20 ticks/s.
        const int reads0 = counter->reads;
        // Counts all threads of this process; the simulator's work is left out because it is a
        // process of its own.
        const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
        QElapsedTimer clock;
        clock.start();
        // qWait runs the event loop, without which the panel's timer would not fire. The last wait
        // can overrun the duration, hence the division by measured time below.
        while (clock.elapsed() < duration * 1000) {
            QTest::qWait(100);
            // Unread output would pile up in QProcess's buffer and add to this process's memory.
            board.readAllStandardOutput();
        }
        const double elapsed = clock.elapsed() / 1000.0;
        const double ticks = (counter->reads - reads0) / elapsed;
        const double cpu = (seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0) / elapsed * 100.0;
        rusage usage{};
        // The peak belongs to the whole process and never falls, so a later pace's row also covers
        // the paces before it. Linux gives it in KiB.
        getrusage(RUSAGE_SELF, &usage);
        const char *name = std::strcmp(mode, "normal") == 0  ? "immediate"
                           : std::strcmp(mode, "paced") == 0 ? "9600-baud pace"
                                                             : "silent";
        std::printf("| %-22s | %9.2f | %12.2f | %12s | %12.1f |\n", name, ticks, cpu,
                    qPrintable(w.VALUE_Text->text()), usage.ru_maxrss / 1024.0);
        // Shows each row as its pace ends, even when the output goes to a pipe or file.
        std::fflush(stdout);
        // The window closes while the board still answers; only then is the simulator told to
        // quit.
        w.close();
        board.write("quit\n");
        board.waitForFinished(3000);
    }
    std::printf(
        "\nGoals: >= 19.5 ticks/s immediate and paced; panel cpu < 2 %% paced.\n"
        "Silent: each tick waits out its 200 ms bound and the one tick that fell due meanwhile\n"
        "follows at once (missed periods are not made up): 5 ticks/s.\n");
    return 0;
}
