#include "clientframe.h"
#include "tarn_simple.h"
#include "titlebar.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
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

// Without a display, Qt's platform plugin ends the program in abort(), with a core dump and
// advice to reinstall. While the application is made, a fatal message says plainly what is
// missing instead, and the program ends with status 1.
static QtMessageHandler qtHandler = nullptr;
static const char *programName = "tarn-usbio";

static void noDisplay(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        qtHandler(type, context, message);
        return;
    }
    const bool named =
        !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    std::fprintf(stderr,
                 "%s: no display to show the window on (%s).\n"
                 "Start it on a desktop, or where there is none, under a virtual X server: "
                 "xvfb-run %s\n",
                 programName,
                 named ? "the display in DISPLAY or WAYLAND_DISPLAY cannot be reached"
                       : "neither DISPLAY nor WAYLAND_DISPLAY is set",
                 programName);
    std::_Exit(1);
}

int main(int argc, char *argv[])
{
    if (argc > 0)
        programName = argv[0];
    qtHandler = qInstallMessageHandler(noDisplay);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtHandler);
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
