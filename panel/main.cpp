#include "bench.h"
#include "clientframe.h"
#include "options.h"
#include "tarn_simple.h"
#include "titlebar.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // --help needs no display: answered before Qt looks for one.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(qPrintable(panel::usage(QStringLiteral("tarn-usbio"))), stdout);
            return 0;
        }
    }
    qtHandler = qInstallMessageHandler(noDisplay);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtHandler);
    // What Qt leaves of the command line is the panel's own.
    const panel::Options options = panel::parseOptions(QCoreApplication::arguments());
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "tarn-usbio: %s (--help lists the options)\n",
                     qPrintable(options.error));
        return 2;
    }
    app.setApplicationName(QStringLiteral("tarn-usbio"));
    // Wayland's app_id, and the desktop entry the desktop shows the window under.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.tarn.UsbIoPanel"));
    QIcon icon;
    for (QDirIterator it(QStringLiteral(":/icons"), {QStringLiteral("*.png")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        icon.addFile(it.next());
    app.setWindowIcon(icon);

    auto *panel = new TARN_Simple;
    std::unique_ptr<QWidget> window(panel);
    auto *bench = new panel::Bench(panel); // the context menu; the rest only when asked
    if (!options.log.isEmpty()) {
        QString error;
        if (!bench->startLog(options.log, &error)) {
            std::fprintf(stderr, "tarn-usbio: cannot record the readings: %s\n", qPrintable(error));
            return 2;
        }
    }
    if (!options.port.isEmpty())
        bench->setPortName(options.port);
    if (options.reopen)
        bench->setReopen(true);
    if (drawsItsOwnTitleBar())
        window = std::make_unique<ClientFrame>(window.release()); // the frame owns the panel
    window->show();
    if (options.trend)
        bench->showTrend();
    return app.exec();
}
