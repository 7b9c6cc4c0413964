#include "tarn_simple.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tarn-usbio"));
    TARN_Simple window;
    window.show();
    return app.exec();
}
