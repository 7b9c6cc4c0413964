// The panel as main.cpp starts it on X11, with its control's port numbering taken under ROOT
// (a folder holding dev/ttyACM0, a link to the simulator), OPEN pressed on port 1: what
// bench/against-bare measures against bare_poll. With LOG, the readings log is recorded there
// as --log records it (bench/against-loggers). Runs until ended.
//
//   poll_panel ROOT [LOG]
#include "additions.h"
#include "serialcontrol.h"
#include "tarn_simple.h"

#include <QApplication>
#include <QPushButton>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: poll_panel ROOT [LOG]\n");
        return 1;
    }
    app.setApplicationName(QStringLiteral("tarn-usbio"));
    TARN_Simple window(std::make_unique<board::SerialControl>(QString::fromLocal8Bit(argv[1])));
    if (argc > 2) {
        auto *additions = new panel::Additions(&window);
        QString error;
        if (!additions->startLog(QString::fromLocal8Bit(argv[2]), &error)) {
            std::fprintf(stderr, "poll_panel: %s\n", qPrintable(error));
            return 2;
        }
    }
    window.show();
    window.OpenPort->click();
    return app.exec();
}
