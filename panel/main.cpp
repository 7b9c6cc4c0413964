#include "clientframe.h"
#include "tarn_simple.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>
#include <memory>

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

    std::unique_ptr<QWidget> window = std::make_unique<TARN_Simple>();
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        window = std::make_unique<ClientFrame>(window.release()); // the frame owns the panel
    window->show();
    return app.exec();
}
