#include "additions.h"
#include "clientframe.h"
#include "controlwiring.h"
#include "headless.h"
#include "options.h"
#include "startup.h"
#include "tarn_simple.h"
#include "titlebar.h"

#include <QApplication>
#include <QDirIterator>
#include <QIcon>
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

// When no platform plugin starts, Qt ends the program in abort(), with a core dump and advice
// to reinstall. While the application is made, Qt's messages are held, and a fatal one ends the
// program with status 1 and says why instead: that there is no display where Qt could not reach
// one, else what Qt said. Once the application is made, the messages held go on to Qt's handler.
struct HeldMessage
{
    QtMsgType type;
    QByteArray file, function, category;
    int line;
    QString text;
};
static QtMessageHandler qtHandler = nullptr;
static QList<HeldMessage> heldMessages;
static const char *programName = "tarn-usbio";

static bool couldNotReachDisplay()
{
    for (const HeldMessage &m : heldMessages) {
        if ((m.category == "qt.qpa.xcb" && m.text.startsWith(u"could not connect to display")) ||
            m.text.startsWith(u"Failed to create wl_display"))
            return true;
    }
    return false;
}

static void platformFailed(QtMsgType type, const QMessageLogContext &context,
                           const QString &message)
{
    if (type != QtFatalMsg) {
        heldMessages.append(
            {type, context.file, context.function, context.category, context.line, message});
        return;
    }
    QString text;
    if (couldNotReachDisplay()) {
        const bool named = !qEnvironmentVariableIsEmpty("DISPLAY") ||
                           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
        text = QStringLiteral("%1: no display to show the window on (%2).\n"
                              "Start it on a desktop, or where there is none, under a virtual X "
                              "server: xvfb-run %1\n")
                   .arg(QString::fromLocal8Bit(programName),
                        named ? QStringLiteral("the display in DISPLAY or WAYLAND_DISPLAY cannot "
                                               "be reached")
                              : QStringLiteral("neither DISPLAY nor WAYLAND_DISPLAY is set"));
    } else {
        text = QStringLiteral("%1: the window system did not start. Qt said:\n")
                   .arg(QString::fromLocal8Bit(programName));
        heldMessages.append({type, {}, {}, context.category, 0, message});
        for (const HeldMessage &m : std::as_const(heldMessages)) {
            const QString from = m.category.isEmpty() || m.category == "default"
                                     ? QString()
                                     : QString::fromLatin1(m.category) + QStringLiteral(": ");
            for (const QString &line : m.text.trimmed().split(u'\n', Qt::SkipEmptyParts))
                text += QStringLiteral("  ") + from + line + u'\n';
        }
    }
    panel::say(text, panel::Said::Error);
    std::_Exit(1);
}

int main(int argc, char *argv[])
{
    if (argc > 0)
        programName = argv[0];
    // The panel's own options need no display: read before the application, which looks for one.
    const panel::Options options = panel::parseOptions(panel::commandLine(argc, argv));
    if (options.help) {
        panel::say(panel::usage(QStringLiteral("tarn-usbio")), panel::Said::Output);
        return 0;
    }
    if (!options.error.isEmpty()) {
        panel::say(QStringLiteral("tarn-usbio: %1 (--help lists the options)\n").arg(options.error),
                   panel::Said::Error);
        return 2;
    }
    // Without a window no application of the window kind is made: it would load a platform.
    if (options.headless)
        return panel::runHeadless(options, argc, argv);
    if (options.read)
        return panel::runRead(options, argc, argv);
    qtHandler = qInstallMessageHandler(platformFailed);
    QApplication app(argc, argv);
    qInstallMessageHandler(qtHandler);
    const auto text = [](const QByteArray &bytes) {
        return bytes.isNull() ? nullptr : bytes.constData();
    };
    for (const HeldMessage &m : std::as_const(heldMessages)) {
        const QMessageLogContext context(text(m.file), m.line, text(m.function), text(m.category));
        qtHandler(m.type, context, m.text);
    }
    heldMessages.clear();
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
    auto *additions = new panel::Additions(panel); // the context menu; the rest only when asked
    if (options.limits)
        additions->setLimits(options.limits); // before the log: its column
    additions->setTrendRange(options.trendRange);
    if (!options.metrics.isEmpty()) {
        QString error;
        if (!additions->startMetrics(options.metrics, &error)) {
            panel::say(QStringLiteral("tarn-usbio: --metrics: %1\n").arg(error),
                       panel::Said::Error);
            return 2;
        }
    }
    if (!options.control.isEmpty()) {
        QString error;
        if (!panel::startControl(*additions, panel->cycle(), panel, options.control, &error)) {
            panel::say(QStringLiteral("tarn-usbio: cannot listen for control: %1\n").arg(error),
                       panel::Said::Error);
            return 2;
        }
    }
    if (!options.log.isEmpty()) {
        QString error;
        if (!additions->startLog(options.log, &error)) {
            panel::say(QStringLiteral("tarn-usbio: cannot record the readings: %1\n").arg(error),
                       panel::Said::Error);
            return 2;
        }
    }
    if (!options.port.isEmpty())
        additions->setPortName(options.port);
    if (options.reopen)
        additions->setReopen(true);
    if (drawsItsOwnTitleBar())
        window = std::make_unique<ClientFrame>(window.release()); // the frame owns the panel
    window->show();
    if (options.trend)
        additions->showTrend();
    return app.exec();
}
