// The panel as main.cpp starts it on X11, with its control's port numbering taken under ROOT
// (a folder holding dev/ttyACM0, a link to the simulator), OPEN pressed on port 1: what
// bench/against-bare measures against bare_poll. Runs until ended.
//
//   poll_panel ROOT
#include "serialcontrol.h"
#include "tarn_simple.h"

#include <QApplication>
#include <QPushButton>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: poll_panel ROOT\n");
        return 1;
    }
    app.setApplicationName(QStringLiteral("tarn-usbio"));
    TARN_Simple window(std::make_unique<board::SerialControl>(QString::fromLocal8Bit(argv[1])));
    window.show();
    window.OpenPort->click();
    return app.exec();
}
