#pragma once

// Test fixtures: a watchdog on every test program with an event loop, a folder laid out like /
// for the port numbering, and a scripted control for what a real port cannot show (a reply of
// exactly 7 bytes, a write that fails).

#include "commcontrol.h"
#include "failure.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTestEventLoop>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

// A call that blocks (a system call that never returns, a loop that never looks at its
// deadline) is out of reach of every QTRY_ timeout, and Qt Test's own watchdog waits minutes.
// This one watches the test's thread from a thread of its own. Progress is any event that the
// test's thread delivers and any pass of its event loop: a step that makes or shows a window
// delivers events, one that waits passes through the loop, and only a call that blocks does
// neither. When there has been none for kStallMs, the watchdog fails the running function by
// name through qFatal, which Qt Test logs before it ends the program; ctest then goes on with
// the other programs. A wait that blocks on purpose for longer (for another program, with a
// bound of its own) says so with StallWatchdog::LongWait. Started with the application, so
// programs without one (pure tables) are left to Qt Test's function timeout.
class StallWatchdog
{
public:
    // Longest the test's thread may go without progress. The longest such stretch of these
    // tests is under a second on Linux and 2 s under Wine, where a window takes that long to
    // appear. TARN_STALL_MS replaces it, for the watchdog's own test.
    static constexpr int kStallMs = 8000;

    // While it lives, the test's thread may block for up to `ms` more than kStallMs: a wait
    // with a bound of its own that may rightly take that long, such as a blocking wait for
    // another program (QProcess::waitFor...). Leaving the wait counts as progress.
    class LongWait
    {
    public:
        explicit LongWait(int ms)
        {
            if (StallWatchdog *w = instance()) {
                m_before = w->m_patienceMs.exchange(ms);
                w->seen();
            }
        }
        ~LongWait()
        {
            if (StallWatchdog *w = instance()) {
                w->seen();
                w->m_patienceMs.store(m_before);
            }
        }
        LongWait(const LongWait &) = delete;
        LongWait &operator=(const LongWait &) = delete;

    private:
        int m_before = 0;
    };

    static void start()
    {
        static StallWatchdog watchdog; // one per program, however many files include this
        (void)watchdog;
    }
    ~StallWatchdog() { stop(); }

private:
    using Clock = std::chrono::steady_clock;

    // Lives with the application; every event delivered on its thread passes it.
    class Progress : public QObject
    {
    public:
        explicit Progress(StallWatchdog &watchdog)
            : QObject(QCoreApplication::instance()), m_watchdog(watchdog)
        {
        }
        void seen() { m_watchdog.seen(); }
        bool eventFilter(QObject *, QEvent *) override
        {
            seen();
            return false;
        }
        StallWatchdog &m_watchdog;
    };

    StallWatchdog()
    {
        if (const int ms = qEnvironmentVariableIntValue("TARN_STALL_MS"); ms > 0)
            m_stallMs = ms;
        // Qt Test's failure path makes its event loop's object on first use, as a child of the
        // application: made here, on the application's thread, the watchdog's failure does not
        // try to make it from its own.
        QTestEventLoop::instance();
        seen();
        auto *progress = new Progress(*this);
        QCoreApplication::instance()->installEventFilter(progress);
        QAbstractEventDispatcher *loop = QCoreApplication::eventDispatcher();
        QObject::connect(loop, &QAbstractEventDispatcher::awake, progress, &Progress::seen);
        QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, progress, &Progress::seen);
        instance() = this;
        m_thread = std::thread([this] { watch(); });
        qAddPostRoutine([] { instance()->stop(); }); // before the application goes
    }
    static StallWatchdog *&instance()
    {
        static StallWatchdog *current = nullptr;
        return current;
    }
    void seen() { m_progress.store(Clock::now().time_since_epoch().count()); }
    void stop()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
    }
    void watch()
    {
        std::unique_lock lock(m_mutex);
        while (
            !m_wake.wait_for(lock, std::chrono::milliseconds(100), [this] { return m_stopping; })) {
            const Clock::duration away =
                Clock::now().time_since_epoch() - Clock::duration(m_progress.load());
            // Only a test function can stall: once the run is over the program's own ending
            // (its windows and the sanitizers' checks) may take its time on a loaded machine.
            if (away > std::chrono::milliseconds(m_stallMs + m_patienceMs.load()) &&
                QTest::currentTestFunction()) {
                // Qt Test logs it under the running function's name, then the program ends.
                qFatal("stalled: the test's thread has been inside one step for over %.1f s "
                       "(a call that blocks without its bound?)",
                       (m_stallMs + m_patienceMs.load()) / 1000.0);
            }
        }
    }

    int m_stallMs = kStallMs;
    std::atomic<int> m_patienceMs{0};
    std::atomic<Clock::rep> m_progress{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};
inline void startStallWatchdog()
{
    StallWatchdog::start();
}
Q_COREAPP_STARTUP_FUNCTION(startStallWatchdog)

// Processor time used so far, in seconds, by the process (CLOCK_PROCESS_CPUTIME_ID) or the
// calling thread (CLOCK_THREAD_CPUTIME_ID).
inline double cpuSeconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Processor time of this process over `ms` of event loop, as a share of one core.
inline double cpuShareWhileIdle(int ms)
{
    const double start = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    QTest::qWait(ms);
    return (cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - start) / (ms / 1000.0);
}

// The most an idle share may be, given `reference`: the same program's share measured idle
// in the same state earlier in the run. The event loop's upkeep costs more on a slow or
// emulated processor, and the reference grows with it; a loop that spins takes most of a core
// on any machine, loaded or not.
inline double idleBound(double reference, double margin = 0.05)
{
    return margin + 2.0 * reference;
}
inline QByteArray idleText(double share, double reference)
{
    return QByteArray::number(share * 100.0, 'f', 1) +
           "% of a core, idle before: " + QByteArray::number(reference * 100.0, 'f', 1) + '%';
}

// Successive read commands with nothing between them: the exchange was repeated.
inline int repeats(const QList<QByteArray> &commands)
{
    int n = 0;
    for (qsizetype i = 1; i < commands.size(); ++i)
        n += commands[i].startsWith("adc_get") && commands[i - 1].startsWith("adc_get");
    return n;
}

// dev/ and sys/class/tty/ under a temporary folder; nodes are links to real character devices.
class PortTree
{
public:
    PortTree()
    {
        QDir(root()).mkpath(QStringLiteral("dev"));
        QDir(root()).mkpath(QStringLiteral("sys/class/tty"));
    }
    QString root() const { return m_dir.path(); }
    QString dev(const QString &name) const { return root() + QStringLiteral("/dev/") + name; }

    // dev/name -> target; replaces an earlier link of that name.
    void link(const QString &name, const QString &target) const
    {
        QFile::remove(dev(name));
        QFile::link(target, dev(name));
    }
    void uart(const QString &name, const QByteArray &type) const
    {
        const QString folder = root() + QStringLiteral("/sys/class/tty/") + name;
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/type"));
        file.open(QIODevice::WriteOnly);
        file.write(type + '\n');
    }

private:
    QTemporaryDir m_dir;
};

// Replies are handed out one per read command; a reply may be split into chunks that arrive
// one per wait. Records every write and counts waits.
class ScriptedControl : public board::CommControl
{
public:
    bool open = false;
    qint16 number = 0;
    int failOnWrite = 0;              // the n-th write fails (1-based), 0: never
    QList<QList<QByteArray>> replies; // per read command: its chunks
    QByteArray always;                // the reply once `replies` has run out, if not empty
    QList<QByteArray> writes;
    QByteArray waiting;
    QList<QByteArray> chunks; // chunks still to arrive for the current command
    int waits = 0;
    QStringList ports{QStringLiteral("/dev/ttyACM0")};

    bool portOpen() const override { return open; }
    void setPortOpen(bool o) override { open = o; }
    qint16 commPort() const override { return number; }
    void setCommPort(qint16 n) override
    {
        if (n < 1)
            throw common::PortError(QStringLiteral("no serial port %1").arg(n));
        number = n;
    }
    void output(const QByteArray &text) override
    {
        if (!open)
            throw common::PortError(QStringLiteral("port not open"));
        if (failOnWrite > 0 && int(writes.size()) + 1 == failOnWrite) {
            open = false;
            throw common::PortError(QStringLiteral("write failed"));
        }
        writes << text;
        if (text.startsWith("adc_get") && !replies.isEmpty()) {
            chunks = replies.takeFirst();
            if (!chunks.isEmpty())
                waiting += chunks.takeFirst();
        } else if (text.startsWith("adc_get")) {
            waiting += always;
        }
    }
    qint16 inBufferCount() override { return qint16(waiting.size()); }
    QByteArray input() override { return std::exchange(waiting, {}); }
    bool waitForInput(QDeadlineTimer) override
    {
        ++waits;
        if (chunks.isEmpty())
            return false;
        waiting += chunks.takeFirst();
        return true;
    }
    QStringList portList() const override { return ports; }

    QList<QByteArray> readCommands() const
    {
        QList<QByteArray> reads;
        for (const QByteArray &w : writes)
            if (w.startsWith("adc_get"))
                reads << w;
        return reads;
    }
};
