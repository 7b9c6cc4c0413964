// Soak: the real panel (offscreen) polls the simulator, run as its own process, while the
// simulator cycles through its misbehaviours, unplug included. An operator is played too: a
// message box is closed after a moment, and OPEN is pressed again when polling has stopped.
// Reports ticks made, readings shown, and resident memory and open descriptors at start and end.
// With --trend the trend window is open throughout and --log records the readings to a file,
// and resident memory is reported every 5 minutes as well.
//
//   soak [SECONDS, default 600] [--trend] [--log]

#include "additions.h"
#include "counting_control.h"
#include "tarn_simple.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

static double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    statm.open(QIODevice::ReadOnly);
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

static qsizetype openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
        .size();
}

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const int duration = argc > 1 && atoi(argv[1]) > 0 ? std::max(60, atoi(argv[1])) : 600;
    const bool trend = args.contains(QStringLiteral("--trend"));
    const bool log = args.contains(QStringLiteral("--log"));
    const QString simulator =
        QCoreApplication::applicationDirPath() + QStringLiteral("/../boardsim/tarn-boardsim");
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("dev"));
    const QString link = root.path() + QStringLiteral("/dev/ttyACM0");

    auto board = std::make_unique<QProcess>();
    const auto plugIn = [&] {
        board = std::make_unique<QProcess>();
        board->start(simulator, {QStringLiteral("--link"), link, QStringLiteral("--ramp")});
        board->waitForReadyRead(5000);
    };
    const auto say = [&](const QByteArray &line) {
        board->write(line + '\n');
        board->waitForBytesWritten(1000);
    };
    plugIn();

    auto control = std::make_unique<CountingControl>(root.path());
    CountingControl *counter = control.get();
    TARN_Simple w(std::move(control));
    auto *additions = new panel::Additions(&w);
    w.show();
    QString logError;
    if (log && !additions->startLog(root.path() + QStringLiteral("/readings.csv"), &logError))
        std::fprintf(stderr, "%s\n", qPrintable(logError));
    if (trend)
        additions->showTrend();
    w.OpenPort->click();
    QList<QPair<int, double>> memory; // minute, resident MiB
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        memory << qMakePair(int(memory.size() + 1) * 5, residentMiB());
        std::fprintf(stderr, "%d min: %.2f MiB\n", memory.last().first, memory.last().second);
    });
    sampler.start(5 * 60 * 1000);

    // What the simulator does, five seconds each, over and over.
    const QList<QByteArray> cycle = {"mode normal",  "mode late:300", "mode trickle:3",
                                     "mode novalue", "mode short:7",  "mode silent",
                                     "mode paced",   "unasked junk",  "hangup"};
    int phase = 0, unplugs = 0, reopens = 0, boxesClosed = 0;
    qint64 samples = 0, readings = 0;
    QElapsedTimer clock, boxOpen;
    clock.start();

    QTimer operatorHand;
    QObject::connect(&operatorHand, &QTimer::timeout, [&] {
        ++samples;
        bool number = false;
        w.VALUE_Text->text().toInt(&number);
        readings += number;
        board->readAllStandardOutput();
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            if (!boxOpen.isValid())
                boxOpen.start();
            else if (boxOpen.elapsed() > 300) {
                boxOpen.invalidate();
                ++boxesClosed;
                box->button(QMessageBox::Ok)->click();
            }
            return;
        }
        if (!w.refresh_inputs->isActive() && board->state() == QProcess::Running) {
            ++reopens;
            w.OpenPort->click();
        }
    });
    operatorHand.start(50);

    QTimer script;
    QObject::connect(&script, &QTimer::timeout, [&] {
        const QByteArray step = cycle[phase++ % cycle.size()];
        if (board->state() != QProcess::Running) { // after an unplug: plug in again
            board->waitForFinished(3000);
            plugIn();
            ++unplugs;
        }
        say(step);
        if (step == "hangup")
            say("quit");
        if (step == "unasked junk")
            say("mode normal");
    });
    script.start(5000);

    double rss0 = 0;
    qsizetype fds0 = 0;
    // The baseline comes once every kind of fault has been met, with the board plugged in again
    // and polling, as at the end.
    const int baselineMs = int(cycle.size() + 1) * 5000 + 2000;
    QTimer::singleShot(baselineMs, [&] {
        rss0 = residentMiB();
        fds0 = openDescriptors();
    });
    QTimer::singleShot(duration * 1000, [&] {
        script.stop();
        // End with the board plugged in and polling, as it started.
        if (board->state() != QProcess::Running) {
            board->waitForFinished(3000);
            plugIn();
        }
        say("mode normal");
        QTimer::singleShot(2000, &app, &QApplication::quit);
    });
    app.exec();

    const double elapsed = clock.elapsed() / 1000.0;
    std::printf("Soak for %.0f s against the simulator cycling through %lld misbehaviours\n\n",
                elapsed, (long long)cycle.size());
    std::printf("| figure | value |\n|---|---|\n");
    std::printf("| ticks made | %d (%.2f a second) |\n", counter->reads, counter->reads / elapsed);
    std::printf("| samples showing a reading | %lld of %lld (%.0f %%) |\n", (long long)readings,
                (long long)samples, 100.0 * double(readings) / double(samples));
    std::printf("| unplugs survived, OPEN pressed again | %d, %d |\n", unplugs, reopens);
    std::printf("| message boxes closed | %d |\n", boxesClosed);
    std::printf(
        "| resident memory after one cycle, at the end | %.2f MiB, %.2f MiB (drift %+.2f MiB) |\n",
        rss0, residentMiB(), residentMiB() - rss0);
    std::printf("| open descriptors after one cycle, at the end | %lld, %lld |\n", (long long)fds0,
                (long long)openDescriptors());
    if (trend || log)
        std::printf("| features | %s%s%s |\n", trend ? "trend window open" : "",
                    trend && log ? ", " : "", log ? "readings log" : "");
    for (const auto &[minute, mib] : memory)
        std::printf("| resident memory at %d min | %.2f MiB |\n", minute, mib);
    w.close();
    say("quit");
    board->waitForFinished(3000);
    return 0;
}
