#include "clientframe.h"
#include "tarn_simple.h"
#include "titlebar.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>
#include <memory>

// How long the compositor may take to say who draws the title bar.
static constexpr int kTitleBarProbeMs = 2000;

// On Wayland, a window whose bar the compositor does not draw gets Qt's own, which cuts the
// caption and offers maximize: the panel draws its own there. Elsewhere (X11, Windows, a
// compositor that draws bars) the window is an ordinary decorated one.
static bool drawsItsOwnTitleBar()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return false;
    const QByteArray appId = QGuiApplication::desktopFileName().toUtf8();
    return wayland::whoDrawsTitleBars(appId.constData(), kTitleBarProbeMs) !=
           wayland::TitleBar::Compositor;
}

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
    if (drawsItsOwnTitleBar())
        window = std::make_unique<ClientFrame>(window.release()); // the frame owns the panel
    window->show();
    return app.exec();
}
