// The panel's own start (as in main.cpp), reporting when it is first painted.
#include "startup_probe.h"
#include "tarn_simple.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tarn-usbio"));
    TARN_Simple window;
    StartupProbe probe(&window);
    window.show();
    return app.exec();
}
