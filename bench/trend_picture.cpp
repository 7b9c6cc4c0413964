// The trend window's picture for the README: the real panel (offscreen) polls the simulator,
// run as its own process with its values ramping, for SECONDS, the board going silent for a
// few seconds now and then ("X" ticks); then the trend window is saved as FILE.
//
//   trend_picture SECONDS FILE
#include "additions.h"
#include "serialcontrol.h"
#include "tarn_simple.h"
#include "trendwindow.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: trend_picture SECONDS FILE\n");
        return 2;
    }
    const int seconds = std::max(10, atoi(argv[1]));
    QTemporaryDir root;
    QDir(root.path()).mkpath(QStringLiteral("dev"));
    QProcess board;
    board.start(QCoreApplication::applicationDirPath() +
                    QStringLiteral("/../boardsim/tarn-boardsim"),
                {QStringLiteral("--link"), root.path() + QStringLiteral("/dev/ttyACM0"),
                 QStringLiteral("--ramp")});
    if (!board.waitForReadyRead(5000))
        return 1;
    TARN_Simple w(std::make_unique<board::SerialControl>(root.path()));
    auto *additions = new panel::Additions(&w);
    w.show();
    additions->showTrend();
    additions->trendWindow()->resize(640, 420);
    w.OpenPort->click();

    // Every 100 s, 4 s of a silent board.
    QTimer faults;
    int step = 0;
    QObject::connect(&faults, &QTimer::timeout, [&] {
        board.readAllStandardOutput();
        ++step;
        if (step % 100 == 50)
            board.write("mode silent\n");
        if (step % 100 == 54)
            board.write("mode normal\n");
    });
    faults.start(1000);
    QTimer::singleShot(seconds * 1000, [&] {
        additions->trendWindow()->refresh();
        additions->trendWindow()->grab().save(QString::fromLocal8Bit(argv[2]));
        app.quit();
    });
    app.exec();
    board.write("quit\n");
    board.waitForFinished(3000);
    return 0;
}
