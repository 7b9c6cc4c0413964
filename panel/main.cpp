#include "tarn_simple.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tarn-usbio"));
    // Wayland's app_id, and the desktop entry the desktop shows the window under.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarn.UsbIoPanel"));
    QIcon icon;
    for (QDirIterator it(QStringLiteral(":/icons"), {QStringLiteral("*.png")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        icon.addFile(it.next());
    app.setWindowIcon(icon);
    TARN_Simple window;
    window.show();
    return app.exec();
}
