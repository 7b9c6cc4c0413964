// The panel on a real USB serial port whose board the installed simulator plays: one run on each
// of the kernel's USB serial families. cdc_acm (/dev/ttyACM*) and usb-serial's generic driver
// (/dev/ttyUSB*) serve a USB gadget whose side, /dev/ttyGS0, is the board's; ftdi_sio
// (/dev/ttyUSB*) serves QEMU's emulated FTDI adapter, whose line is wired to the machine's
// second serial port, the board's /dev/ttyS1. Run by .ci/usb-vm inside a virtual machine, as a
// user of the dialout group, never by ctest. The machine's set-up lets this user plug and
// unplug the board (the gadget's UDC file, or QEMU's own unplug asked on a port of the
// machine) and read the USB traffic (a usbmon text capture).
//
// Environment: TARN_FAMILY (acm, generic or ftdi), TARN_NODES (the family's node name without
// its number: ttyACM or ttyUSB), TARN_BOARD_SIDE (the board's device), TARN_UDC (the gadget's UDC
// file) and TARN_UDC_NAME (the controller it binds to), or TARN_PLUG (the port that asks QEMU for
// "unplug" and "plug"), TARN_USBMON (the capture), TARN_OPENER (tests/opener).
#include "failure.h"
#include "serialcontrol.h"
#include "support.h"
#include "tarn_simple.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <type_traits>

static QString env(const char *name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

// The family under test: acm (cdc_acm), generic (usb-serial's generic driver) or ftdi.
static QString family()
{
    const QString name = env("TARN_FAMILY");
    return name.isEmpty() ? QStringLiteral("acm") : name;
}
static bool isAcm()
{
    return family() == QLatin1String("acm");
}
static bool isFtdi()
{
    return family() == QLatin1String("ftdi");
}
// Its nodes' name without their number: ttyACM or ttyUSB.
static QString nodes()
{
    const QString name = env("TARN_NODES");
    return name.isEmpty() ? QStringLiteral("ttyACM") : name;
}
static QString firstNode()
{
    return QStringLiteral("/dev/") + nodes() + u'0';
}
static QByteArray boardSide()
{
    const QByteArray device = qgetenv("TARN_BOARD_SIDE");
    return device.isEmpty() ? QByteArrayLiteral("/dev/ttyGS0") : device;
}

// A thread that is joined however the check ends: a failing check returns early.
struct Hand
{
    std::thread thread;
    ~Hand()
    {
        if (thread.joinable())
            thread.join();
    }
};

// Processor time of this thread, the window's, over `ms` of a plain event loop, as a share of
// one core. Only the panel's own work counts: a thread that sleeps in the event loop is charged
// nothing, however loaded the machine (a guest's vCPU taken away while the thread runs is
// charged to it, so a loop that wakes every few ms to look, like qWait's, grows with the load).
static double ownShareWhileIdle(int ms)
{
    const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start) / (ms / 1000.0);
}

// How long the thread that makes it spends in close() waiting for queued output to drain (an
// interruptible sleep there), sampled every ms from a thread of its own. Unlike the close's
// whole time it leaves out the driver's own requests at shutdown, which take from 10 to over
// 100 ms on a loaded machine's emulated controller.
class DrainWatch
{
public:
    DrainWatch() : m_tid(::gettid())
    {
        m_thread = std::thread([this] { watch(); });
    }
    ~DrainWatch() { stop(); }
    qint64 stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_waitedMs;
    }

private:
    static QByteArray read(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    void watch()
    {
        const QString task = QStringLiteral("/proc/self/task/%1/").arg(m_tid);
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        while (!m_stop) {
            const QByteArray call = read(task + QStringLiteral("syscall"));
            const QByteArray stat = read(task + QStringLiteral("stat"));
            const qsizetype state = stat.lastIndexOf(')') + 2; // after "pid (name) "
            const qint64 now = clock.elapsed();
            if (call.startsWith("3 ") && state < stat.size() && stat[state] == 'S')
                m_waitedMs += now - last; // close(), asleep until it drains or a signal comes
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    const pid_t m_tid;
    std::atomic<bool> m_stop{false};
    qint64 m_waitedMs = 0;
    std::thread m_thread;
};

// The board's side opened as the board opens it: raw, 9600 8N1.
static int openBoardSide()
{
    const int fd = ::open(boardSide().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return fd;
    termios line{};
    tcgetattr(fd, &line);
    cfmakeraw(&line);
    cfsetspeed(&line, B9600);
    line.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &line);
    return fd;
}

// The board's side as a board reads it, from `startMs` on for up to `forMs`: every byte that
// arrives in that time, or until `enough` bytes are in. It reads on `held`, the side opened
// earlier, when one is given.
static QByteArray readBoardSide(int startMs, int forMs, qsizetype enough, int held = -1)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(startMs));
    const int fd = held >= 0 ? held : openBoardSide();
    if (fd < 0)
        return "open failed: " + QByteArray(strerror(errno));
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < forMs && got.size() < enough) {
        // Held off past the deadline, the thread must not wait for ever (a negative timeout).
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, int(std::max<qint64>(0, forMs - clock.elapsed()))) != 1)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, n);
    }
    if (held < 0)
        ::close(fd);
    return got;
}

// The real control, recording how each loss was reported and how long the failing calls took.
class Recorder : public board::CommControl
{
public:
    Recorder() : m_inner(QStringLiteral("/"))
    {
        m_inner.onLost = [this](const QString &cause) {
            ++lostBetween;
            if (onLost)
                onLost(cause);
        };
    }
    int reads = 0;
    int lostInside = 0;  // failures thrown to the caller of an operation
    int lostBetween = 0; // losses reported through onLost
    qint64 failedOutputMs = -1;
    qint64 lastCloseMs = -1;

    bool portOpen() const override { return m_inner.portOpen(); }
    void setPortOpen(bool open) override
    {
        QElapsedTimer clock;
        clock.start();
        m_inner.setPortOpen(open);
        if (!open)
            lastCloseMs = clock.elapsed();
    }
    qint16 commPort() const override { return m_inner.commPort(); }
    void setCommPort(qint16 number) override { m_inner.setCommPort(number); }
    void output(const QByteArray &text) override
    {
        reads += text.startsWith("adc_get");
        QElapsedTimer clock;
        clock.start();
        try {
            m_inner.output(text);
        } catch (const common::PortError &) {
            failedOutputMs = clock.elapsed();
            ++lostInside;
            throw;
        }
    }
    qint16 inBufferCount() override
    {
        return counted([&] { return m_inner.inBufferCount(); });
    }
    QByteArray input() override
    {
        return counted([&] { return m_inner.input(); });
    }
    bool waitForInput(QDeadlineTimer deadline) override
    {
        return counted([&] { return m_inner.waitForInput(deadline); });
    }
    QStringList portList() const override { return m_inner.portList(); }

private:
    template <class F> std::invoke_result_t<F> counted(F f)
    {
        try {
            return f();
        } catch (const common::PortError &) {
            ++lostInside;
            throw;
        }
    }
    board::SerialControl m_inner;
};

// The simulator, installed with the package, on the gadget's side.
class Board
{
public:
    void start()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("tarn-boardsim"),
                        {QStringLiteral("--device"), QString::fromLocal8Bit(boardSide()),
                         QStringLiteral("--value"), QStringLiteral("0=321")});
        // Its first line says where it plays, once it has the device open. The event loop
        // runs meanwhile, so the test's stall watchdog sees a wait, not a stall.
        QTRY_VERIFY_WITH_TIMEOUT(m_process.canReadLine(), 10000);
        qInfo("simulator: %s", m_process.readLine().trimmed().constData());
    }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    void stop()
    {
        say("quit");
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(1000);
    }
    void say(const QByteArray &line)
    {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten(1000);
    }
    // What it printed so far, dropped unread: a long run keeps no growing record.
    void discardOutput()
    {
        commands();
        m_commands.clear();
    }
    // Every command received so far, as the simulator printed it.
    QList<QByteArray> commands()
    {
        m_text += m_process.readAllStandardOutput();
        for (qsizetype end; (end = m_text.indexOf('\n')) >= 0; m_text.remove(0, end + 1))
            if (m_text.startsWith("< "))
                m_commands << m_text.mid(2, end - 2);
        return m_commands;
    }

private:
    QProcess m_process;
    QByteArray m_text;
    QList<QByteArray> m_commands;
};

static QStringList familyNodes()
{
    return QDir(QStringLiteral("/dev")).entryList({nodes() + u'*'}, QDir::System);
}

static QStringList descriptors()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    QStringList targets;
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot))
        targets << QFile::symLinkTarget(fds.filePath(fd));
    return targets;
}
// Descriptors of this process open on a node of the family.
static int familyDescriptors()
{
    return int(descriptors().filter(QRegularExpression(QStringLiteral("^/dev/") + nodes())).size());
}
// Bytes of the heap in use: what a leak per cycle adds to.
static qint64 heapInUse()
{
    return qint64(mallinfo2().uordblks);
}

class UsbChecks : public QObject
{
    Q_OBJECT

    Board board;
    std::unique_ptr<TARN_Simple> w;
    Recorder *control = nullptr;

    // The plug: the gadget's UDC file, or QEMU's own device_del and device_add, asked of the
    // host on the machine's plug port (it answers with the word once its monitor has done it).
    static inline std::atomic<bool> qemuPulled{false};
    static bool byQemu() { return isFtdi(); }
    static bool askQemu(const QByteArray &word)
    {
        const int fd = ::open(qPrintable(env("TARN_PLUG")), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        const QByteArray line = word + '\n';
        QByteArray reply;
        if (::write(fd, line.constData(), size_t(line.size())) == line.size()) {
            QElapsedTimer clock;
            clock.start();
            while (!reply.contains('\n') && clock.elapsed() < 20000) {
                pollfd ready{fd, POLLIN, 0};
                char buffer[64];
                if (::poll(&ready, 1, 100) == 1)
                    if (const ssize_t n = ::read(fd, buffer, sizeof buffer); n > 0)
                        reply.append(buffer, n);
            }
        }
        ::close(fd);
        return reply.trimmed() == word;
    }
    static bool writeUdc(const QString &value)
    {
        QFile udc(env("TARN_UDC"));
        return udc.open(QIODevice::WriteOnly) && udc.write(value.toLatin1() + '\n') > 0;
    }
    static bool pushPlug()
    {
        if (!byQemu())
            return writeUdc(env("TARN_UDC_NAME"));
        if (!askQemu("plug"))
            return false;
        qemuPulled = false;
        return true;
    }
    // From any thread.
    static bool pullPlug()
    {
        if (!byQemu())
            return writeUdc(QString());
        if (!askQemu("unplug"))
            return false;
        qemuPulled = true;
        return true;
    }
    static bool plugPulled()
    {
        if (byQemu())
            return qemuPulled;
        QFile udc(env("TARN_UDC"));
        return udc.open(QIODevice::ReadOnly) && udc.readAll().trimmed().isEmpty();
    }
    // As a user finds it: the node there and, once the system has set its group, ours to open.
    static bool plugIn()
    {
        // The pulled board's node goes some ms after the pull: taken for the new one, it would
        // vanish under the check (and port 1 be another port).
        QElapsedTimer clock;
        clock.start();
        while (!familyNodes().isEmpty() && clock.elapsed() < 5000)
            QTest::qWait(10);
        if (!pushPlug()) {
            qWarning("the plug could not be pushed in");
            return false;
        }
        clock.start();
        while (clock.elapsed() < 20000) {
            const QStringList nodes = familyNodes();
            if (nodes.size() == 1 &&
                ::access(("/dev/" + nodes[0].toLatin1()).constData(), R_OK | W_OK) == 0) {
                qInfo("plugged in as /dev/%s after %lld ms", qPrintable(nodes[0]), clock.elapsed());
                return true;
            }
            QTest::qWait(20);
        }
        return false;
    }

    void newWindow()
    {
        auto recorder = std::make_unique<Recorder>();
        control = recorder.get();
        w = std::make_unique<TARN_Simple>(std::move(recorder));
        w->show();
    }
    bool shows(const char *text) const { return w->VALUE_Text->text() == QLatin1String(text); }
    void openAndRead()
    {
        w->OpenPort->click();
        QVERIFY2(w->serial->portOpen(), qPrintable(w->VALUE_Text->toolTip()));
        QTRY_VERIFY_WITH_TIMEOUT(shows("321"), 10000);
    }
    QString port1() const { return w->serial->portList().value(0); }
    // When the window stopped polling, looked at every 2 ms: false if not within 10 s.
    bool waitForLoss(std::chrono::steady_clock::time_point &at)
    {
        QElapsedTimer clock;
        clock.start();
        while (w->refresh_inputs->isActive() && clock.elapsed() < 10000)
            QTest::qWait(2);
        at = std::chrono::steady_clock::now();
        return !w->refresh_inputs->isActive();
    }

    // Fills the driver's output path from a descriptor of our own, opened before the panel's,
    // until it takes no more or `limit` bytes are in (0: no limit).
    static void fill(int fd, int limit)
    {
        const QByteArray line = QByteArray(63, 'x') + '\r';
        int total = 0;
        for (bool wrote = true; wrote && (limit == 0 || total < limit); QTest::qSleep(50)) {
            wrote = false;
            while ((limit == 0 || total < limit) &&
                   ::write(fd, line.constData(), line.size()) > 0) {
                total += int(line.size());
                wrote = true;
            }
        }
        int queued = 0;
        ::ioctl(fd, TIOCOUTQ, &queued);
        qInfo("filled: %d bytes taken, %d queued in the driver", total, queued);
    }
    // The port is free: it opens at once, with no output of the old opening left queued.
    static void portIsFree(const QString &device)
    {
        QElapsedTimer clock;
        clock.start();
        const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        const qint64 took = clock.elapsed();
        QVERIFY2(fd >= 0, strerror(errno));
        int queued = -1;
        ::ioctl(fd, TIOCOUTQ, &queued);
        ::close(fd);
        qInfo("opened again in %lld ms, %d bytes queued", took, queued);
        QVERIFY(took < 1000);
        QCOMPARE(queued, 0);
    }

private slots:
    void initTestCase()
    {
        // The driver is the family's, as the system names it.
        const QString driver =
            QFileInfo(QStringLiteral("/sys/class/tty/%1/device/driver").arg(nodes() + u'0'))
                .symLinkTarget()
                .section(u'/', -1);
        qInfo("family: %s, %s, driver %s, the board on %s", qPrintable(family()),
              qPrintable(firstNode()), qPrintable(driver), boardSide().constData());
        static const QHash<QString, QString> drivers{
            {QStringLiteral("acm"), QStringLiteral("cdc_acm")},
            {QStringLiteral("generic"), QStringLiteral("generic")},
            {QStringLiteral("ftdi"), QStringLiteral("ftdi_sio")}};
        QCOMPARE(driver, drivers.value(family()));
        // The caret's blinking is an idle window's one piece of work: two repaints a second,
        // 1 to 3 % of an emulated core on a loaded machine. Off, so that the idle checks
        // measure what polling leaves behind and nothing else.
        QGuiApplication::styleHints()->setCursorFlashTime(0);
        QCOMPARE(familyNodes(), QStringList{nodes() + u'0'});
        board.start();
    }
    void cleanup()
    {
        // The next check starts as this one should have ended, whatever it left: the plug in,
        // a board that reads and answers, and a window that reads it. Else one failure would
        // fail every check after it.
        if (plugPulled()) {
            w.reset(); // a descriptor of the old node left open would rename the new one
            QVERIFY(plugIn());
        }
        if (!board.running())
            board.start();
        board.say("reading on");
        board.say("mode normal");
        if (!w || !w->serial->portOpen()) {
            w.reset();
            newWindow();
            openAndRead();
        }
    }
    void cleanupTestCase()
    {
        w.reset();
        board.stop();
    }

    void openOnPortOne()
    {
        // Another line setting first, so that the panel's own must reach the board.
        const int fd = ::open(qPrintable(firstNode()), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        termios other{};
        tcgetattr(fd, &other);
        cfsetspeed(&other, B19200);
        other.c_cflag = (other.c_cflag & ~CSIZE) | CS7 | PARENB;
        const bool set = tcsetattr(fd, TCSANOW, &other) == 0;
        const QByteArray why = strerror(errno);
        ::close(fd); // before any check: a descriptor left open renames the node at a re-plug
        if (isAcm() || isFtdi())
            QVERIFY2(set, why);
        else // the generic driver keeps its one line setting, and says so
            qInfo("19200 7E1 on %s: %s", qPrintable(firstNode()), set ? "set" : why.constData());

        QFile capture(env("TARN_USBMON"));
        QVERIFY(capture.open(QIODevice::ReadOnly));
        capture.seek(capture.size()); // the traffic of this opening only
        newWindow();
        QCOMPARE(port1(), firstNode());
        const qsizetype before = board.commands().size();
        openAndRead();
        QTRY_VERIFY(board.commands().size() >= before + 21);
        const QList<QByteArray> commands = board.commands().mid(before);
        QCOMPARE(commands.first(), QByteArray("bit_set 9 1"));
        static const QRegularExpression output(QStringLiteral("^bit_set [0-8] [01]$"));
        for (qsizetype i = 1; i + 1 < commands.size(); i += 2) {
            QCOMPARE(commands[i], QByteArray("adc_get  0"));
            QVERIFY2(output.match(QString::fromLatin1(commands[i + 1])).hasMatch(),
                     commands[i + 1]);
        }
        board.say("value 0 -47");
        QTRY_VERIFY_WITH_TIMEOUT(shows("-47"), 10000);
        board.say("value 0 321");
        QTRY_VERIFY_WITH_TIMEOUT(shows("321"), 10000);

        if (!isAcm() && !isFtdi()) {
            qInfo("no line coding on the wire: the generic driver has no line settings");
            return;
        }
        // The line as the board got it: the last requests that set it before the outputs-on
        // command, in usbmon's text. cdc_acm's SET_LINE_CODING: rate, stop bits, parity, data
        // bits (little-endian); the FTDI chip's vendor requests SET_BAUD (the rate's divisor of
        // 3 MHz, its eighths in the top bits and the index's lowest) and SET_DATA (data bits,
        // parity << 8, stop bits << 11).
        static const QRegularExpression request(
            QStringLiteral(" s (21 20 0000 0000 0007 7 = [0-9a-f]{8} [0-9a-f]{6}|40 0[34] "
                           "[0-9a-f]{4} [0-9a-f]{4} 0000 0)"));
        QString coding, rate, data;
        QStringList requests;
        for (const QByteArray &line : capture.readAll().split('\n')) {
            if (const auto m = request.match(QString::fromLatin1(line)); m.hasMatch()) {
                const QString text = m.captured(1);
                requests << text;
                (text.startsWith(u"21") ? coding : text.startsWith(u"40 03") ? rate : data) = text;
            }
            if (line.contains(" = 6269745f 73657420 3920310d")) // "bit_set 9 1\r"
                break;
        }
        qInfo("line requests up to OPEN's first command: %s", qPrintable(requests.join(u", ")));
        if (isAcm()) {
            const QByteArray bytes =
                QByteArray::fromHex(coding.section(u'=', 1).remove(u' ').toLatin1());
            QCOMPARE(bytes.size(), 7);
            const auto byte = [&](int i) { return uint(quint8(bytes[i])); };
            QCOMPARE(byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24, 9600u);
            QCOMPARE(bytes.mid(4).toHex(), QByteArray("000008")); // 1 stop bit, no parity, 8 bits
            return;
        }
        QVERIFY2(!rate.isEmpty() && !data.isEmpty(), qPrintable(requests.join(u", ")));
        const uint value = rate.mid(6, 4).toUInt(nullptr, 16);
        const uint index = rate.mid(11, 4).toUInt(nullptr, 16);
        static const uint eighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};
        const uint sub = eighths[(value >> 14) | (index & 1) << 2];
        QCOMPARE(24000000u / (8 * (value & 0x3fff) + sub), 9600u);
        QCOMPARE(data.mid(6, 4), QStringLiteral("0008")); // 8 bits, no parity, 1 stop bit
    }

    void secondPanel()
    {
        QVERIFY(w->serial->portOpen());
        QProcess other;
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(env("TARN_OPENER"), {QStringLiteral("/")});
        // A started program may take seconds on an emulated processor: the event loop runs.
        QTRY_VERIFY_WITH_TIMEOUT(other.state() == QProcess::NotRunning, 20000);
        QCOMPARE(QString::fromUtf8(other.readAllStandardOutput()).trimmed(),
                 "X " + firstNode() + QStringLiteral(": port in use by another program"));
        // The terminal's exclusive mode, not only the lock file, turns it away.
        const int fd = ::open(qPrintable(firstNode()), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QCOMPARE(fd, -1);
        QCOMPARE(errno, EBUSY);
        QVERIFY(shows("321"));
    }

    void pollingFigures()
    {
        const auto cpu = [] {
            timespec t{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
            return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
        };
        const int reads = control->reads;
        const double start = cpu();
        QTest::qWait(5000);
        qInfo("polling: %.2f ticks a second, %.2f %% of one core (emulated processor)",
              (control->reads - reads) / 5.0, 100.0 * (cpu() - start) / 5.0);
        QVERIFY(control->reads - reads >= 25);
    }

    // The exchange as the board sees it: from its reply written to the first byte of the
    // panel's next command, the reply's way to the panel (where an FTDI chip's latency timer
    // holds a short reply back) and the command's way to the board. The first byte: a 16550's
    // receiver, as the adapter's board has, hands the last bytes of a command over only after
    // four characters' time. Played here, on the board's side and one clock.
    void exchangeTimes()
    {
        board.stop();
        const int fd = openBoardSide();
        QVERIFY2(fd >= 0, strerror(errno));
        std::vector<double> times;
        std::atomic<bool> done = false;
        Hand hand;
        hand.thread = std::thread([&] {
            using std::chrono::steady_clock;
            const QByteArray reply = "ADC0:321\r\n   >";
            QByteArray partial;
            // The reply not yet followed by a command, and that command's first byte.
            steady_clock::time_point replied{}, next{};
            const auto until = steady_clock::now() + std::chrono::seconds(20);
            while (times.size() < 100 && steady_clock::now() < until) {
                pollfd ready{fd, POLLIN, 0};
                char buffer[256];
                if (::poll(&ready, 1, 100) != 1)
                    continue;
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                const auto now = steady_clock::now();
                if (n <= 0)
                    continue;
                if (replied != steady_clock::time_point() && next == steady_clock::time_point())
                    next = now;
                partial.append(buffer, n);
                for (qsizetype end; (end = partial.indexOf('\r')) >= 0;
                     partial.remove(0, end + 1)) {
                    const QByteArray command = partial.left(end);
                    if (command == "adc_get  0") {
                        [[maybe_unused]] const auto written =
                            ::write(fd, reply.constData(), size_t(reply.size()));
                        replied = steady_clock::now();
                        next = {};
                    } else if (command.startsWith("bit_set") &&
                               replied != steady_clock::time_point()) {
                        times.push_back(
                            std::chrono::duration<double, std::milli>(next - replied).count());
                        replied = {};
                    }
                }
            }
            done = true;
        });
        QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
        hand.thread.join();
        ::close(fd);
        board.start();
        QVERIFY2(times.size() >= 50, QByteArray::number(qulonglong(times.size())));
        std::sort(times.begin(), times.end());
        qInfo("exchange, from the board's side: its reply to the panel's next command in "
              "%.1f ms (median), %.1f ms (90th), %.1f ms (max), %zu exchanges",
              times[times.size() / 2], times[times.size() * 9 / 10], times.back(), times.size());
        QVERIFY(shows("321"));
    }

    void silentBoard()
    {
        board.say("mode silent");
        QTRY_VERIFY_WITH_TIMEOUT(shows("X"), 10000);
        QCOMPARE(w->VALUE_Text->toolTip(), QStringLiteral("no reply from the board"));
        const int reads = control->reads;
        qInfo("silent: %.2f %% of one core", 100.0 * cpuShareWhileIdle(2000));
        QVERIFY(control->reads - reads >= 4); // polling goes on, at the reply bound's pace
        QVERIFY(w->refresh_inputs->isActive());
        board.say("mode normal");
        QTRY_VERIFY_WITH_TIMEOUT(shows("321"), 10000);
    }

    void unplug_data()
    {
        QTest::addColumn<bool>("whileWaiting");
        QTest::newRow("while waiting for a reply") << true;
        QTest::newRow("between two ticks") << false;
    }
    void unplug()
    {
        QFETCH(bool, whileWaiting);
        const QString device = port1();
        QVERIFY(w->serial->portOpen());
        QTRY_VERIFY_WITH_TIMEOUT(shows("321"), 10000);
        const int inside = control->lostInside;
        const int between = control->lostBetween;
        Hand hand;
        std::atomic<bool> pulled = false;
        if (whileWaiting) {
            board.say("mode silent");
            QTRY_VERIFY_WITH_TIMEOUT(shows("X"), 10000); // its ticks wait the reply bound
        }
        // The time the pull was asked for: the figure includes the asking (QEMU's monitor).
        const auto pullAt =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(whileWaiting ? 90 : 0);
        if (whileWaiting) {
            hand.thread = std::thread([&] {
                std::this_thread::sleep_until(pullAt);
                pulled = pullPlug();
            });
        } else {
            pulled = pullPlug(); // here, between two ticks
        }
        std::chrono::steady_clock::time_point lostAt;
        const bool lost = waitForLoss(lostAt);
        if (hand.thread.joinable())
            hand.thread.join();
        QVERIFY(pulled);
        QVERIFY(lost);
        qInfo("the loss shown %.0f ms after the pull was asked for",
              std::chrono::duration<double, std::milli>(lostAt - pullAt).count());
        QCOMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
        QCOMPARE(w->VALUE_Text->toolTip(),
                 device + QStringLiteral(": the port is gone (board unplugged?)"));
        const int reportedInside = control->lostInside - inside;
        const int reportedBetween = control->lostBetween - between;
        qInfo("the loss reported %d time(s) to an operation, %d time(s) between them",
              reportedInside, reportedBetween);
        QCOMPARE(reportedInside + reportedBetween, 1);
        if (whileWaiting)
            QCOMPARE(reportedInside, 1);
        QVERIFY(!w->serial->portOpen());
        QCOMPARE(familyDescriptors(), 0);
        // Idle now: no tick, nothing polling the dead port. A loop on it would take a core.
        const double share = ownShareWhileIdle(1000);
        qInfo("after the unplug: the window's thread %.2f %% of one core (the whole program "
              "%.2f %% in qWait)",
              100.0 * share, 100.0 * cpuShareWhileIdle(1000));
        QVERIFY(share < 0.05);
        QCOMPARE(control->lostInside - inside + control->lostBetween - between, 1);

        board.say("mode normal");
        QVERIFY(plugIn());
        openAndRead();
        qInfo("OPEN on port 1 again: %s", qPrintable(w->serial->portList().value(0)));
    }

    void lastCommandsAtUnload_data()
    {
        QTest::addColumn<int>("backAfterMs"); // when the board reads again; -1: not before the end
        QTest::newRow("a board that lags 30 ms") << 30;
        QTest::newRow("a stalled board") << -1;
    }
    void lastCommandsAtUnload()
    {
        QFETCH(int, backAfterMs);
        // A board plugged in whose side nobody has opened yet takes no transfer: what the
        // panel sends stays queued in the host's driver until the board opens its side, as
        // for a board that is busy for a while. Behind an adapter the board's side is its own
        // serial port, open while it is on: the adapter passes every byte on, and a busy board
        // finds them in its port's buffer when it reads again.
        w.reset();
        board.stop();
        int held = -1;
        if (isFtdi()) {
            held = openBoardSide();
            QVERIFY2(held >= 0, strerror(errno));
        } else {
            QVERIFY(pullPlug());
            QVERIFY(plugIn());
        }
        const auto closeHeld = qScopeGuard([&] {
            if (held >= 0)
                ::close(held);
        });
        newWindow();
        const QString device = port1();
        w->OpenPort->click();
        QVERIFY2(w->serial->portOpen(), qPrintable(w->VALUE_Text->toolTip()));
        QTRY_VERIFY_WITH_TIMEOUT(control->reads >= 2, 10000);
        const int queued = control->reads; // between two ticks here
        const QByteArray outputsOn = "bit_set 9 1";
        const QByteArray read = "adc_get  0";
        const qsizetype bytes = outputsOn.size() + 1 + queued * (read.size() + 1);

        QByteArray got;
        Hand boardSide;
        if (backAfterMs >= 0)
            boardSide.thread =
                std::thread([&] { got = readBoardSide(backAfterMs, 1000, bytes, held); });
        QElapsedTimer clock;
        clock.start();
        w->close();
        const qint64 closed = clock.elapsed();
        if (boardSide.thread.joinable())
            boardSide.thread.join();
        else if (held >= 0)
            got = readBoardSide(0, 1000, bytes, held); // what the board's port holds
        else
            got = readBoardSide(0, 300, 1); // nothing of the old opening comes late
        if (held >= 0)
            ::close(std::exchange(held, -1));
        qInfo("%lld bytes queued; the window closed in %lld ms; the board got %lld bytes",
              qlonglong(bytes), closed, qlonglong(got.size()));
        QVERIFY(!w->serial->portOpen());
        QCOMPARE(familyDescriptors(), 0);
        if (backAfterMs >= 0 || isFtdi()) {
            QVERIFY2(got.startsWith(outputsOn) && got.count(read) == queued,
                     got.isEmpty() ? "nothing" : got.constData());
        }
        if (backAfterMs < 0) {
            if (!isFtdi())
                QVERIFY2(got.isEmpty(), got.constData());
            QVERIFY(closed < 500); // the drain's bound, not the port's closing wait
        }
        portIsFree(device);
        board.start();
        newWindow();
        openAndRead();
    }

    void boardThatStoppedReading_data()
    {
        QTest::addColumn<bool>("windowClosed");
        QTest::newRow("the write bound passes") << false;
        QTest::newRow("the window closed meanwhile") << true;
    }
    void boardThatStoppedReading()
    {
        QFETCH(bool, windowClosed);
        w.reset();
        newWindow();
        const QString device = port1();
        // Root could open it besides the panel; a user opens it first.
        const int filler = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(filler >= 0);
        // The panel's own line setting, so that the one it restores at its close makes no
        // request on the bus: then the close goes straight to its wait.
        termios line{};
        tcgetattr(filler, &line);
        cfsetspeed(&line, B9600);
        line.c_cflag = (line.c_cflag & ~(CSIZE | PARENB | CSTOPB)) | CS8;
        tcsetattr(filler, TCSANOW, &line);
        openAndRead();
        board.say("reading off");
        QTest::qWait(300);
        // QEMU's adapter passes on every byte at once, to a line without flow control: it never
        // fills. Its line holds 64 KB while the board's port is slow to take them; more would
        // stop the machine.
        fill(filler, isFtdi() ? 16384 : 0);
        QElapsedTimer clock;
        clock.start();
        ::close(filler); // not the last close: the panel holds the port
        QVERIFY(clock.elapsed() < 100);

        DrainWatch drain;
        if (windowClosed) {
            clock.start();
            w->close();
            const qint64 drained = drain.stop();
            qInfo("the window closed in %lld ms, %lld ms of it waiting for the queue",
                  clock.elapsed(), drained);
            QVERIFY(clock.elapsed() < 500); // the drain's bound, not the port's closing wait
        } else if (isFtdi()) {
            // The board's not reading never holds the panel back: it polls on, unanswered.
            const int reads = control->reads;
            QTest::qWait(1000);
            QVERIFY(w->refresh_inputs->isActive());
            QCOMPARE(w->VALUE_Text->toolTip(), QStringLiteral("no reply from the board"));
            QVERIFY(control->reads - reads >= 2);
            QCOMPARE(control->failedOutputMs, -1); // no write waited for room
            clock.start();
            w->close();
            qInfo("polled on unanswered; the window closed in %lld ms, %lld ms of it waiting "
                  "for the queue",
                  clock.elapsed(), drain.stop());
            QVERIFY(clock.elapsed() < 500);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!w->refresh_inputs->isActive(), 10000);
            const qint64 drained = drain.stop();
            QCOMPARE(w->VALUE_Text->toolTip(),
                     device + QStringLiteral(": the board takes no data"));
            qInfo("the write that found no room, its close included, took %lld ms, %lld ms of "
                  "it waiting for the queue",
                  control->failedOutputMs, drained);
            QVERIFY(control->failedOutputMs >= 190);
            QVERIFY(control->failedOutputMs < 1000);
            // The board takes no data: the close lets nothing drain (a drain would wait 100 ms).
            QVERIFY2(drained < 50, QByteArray::number(drained));
        }
        QVERIFY(!w->serial->portOpen());
        QCOMPARE(familyDescriptors(), 0);
        portIsFree(device);

        board.say("reading on");
        w.reset();
        newWindow();
        openAndRead();
    }

    // Fifteen unplugs and re-plugs in one window, each followed by OPEN and a reading: the
    // descriptors and the heap in use stay as they were after the first.
    void plugCycles()
    {
        QStringList fdsBefore;
        qint64 heapBefore = 0;
        QElapsedTimer clock;
        clock.start();
        for (int cycle = 1; cycle <= 15; ++cycle) {
            QVERIFY(pullPlug());
            QTRY_VERIFY_WITH_TIMEOUT(!w->refresh_inputs->isActive(), 10000);
            QCOMPARE(w->VALUE_Text->toolTip(),
                     firstNode() + QStringLiteral(": the port is gone (board unplugged?)"));
            QVERIFY(plugIn());
            openAndRead();
            board.discardOutput();
            if (cycle == 1) {
                fdsBefore = descriptors();
                heapBefore = heapInUse();
            }
        }
        const QStringList fds = descriptors();
        const qint64 heap = heapInUse();
        qInfo("15 plug cycles in %lld ms; from the first to the last: %lld to %lld descriptors, "
              "heap in use %+lld bytes",
              clock.elapsed(), qlonglong(fdsBefore.size()), qlonglong(fds.size()),
              heap - heapBefore);
        QCOMPARE(fds.size(), fdsBefore.size());
        QVERIFY2(heap - heapBefore < 64 * 1024, QByteArray::number(heap - heapBefore));
    }
};

QTEST_MAIN(UsbChecks)
#include "usb_checks.moc"
