// The close bound on its own, on this machine. No other test here reaches it: a pseudo-terminal's
// queue always reads empty, so no close of one needs the bound. A blocking call stands for the
// close's wait: nanosleep, which a signal ends (as it ends the close's wait), whatever the
// handler's SA_RESTART.
#include "serialcontrol_bound.h"
#include "support.h"

#include <QElapsedTimer>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/resource.h>
#include <vector>

namespace {

struct Slept
{
    qint64 ms;        // since the clock given was started
    bool interrupted; // a signal ended the sleep
};

Slept sleepFor(int ms, const QElapsedTimer &clock)
{
    timespec t{ms / 1000, (ms % 1000) * 1000000L};
    const bool interrupted = ::nanosleep(&t, nullptr) != 0 && errno == EINTR;
    return {clock.elapsed(), interrupted};
}

sigset_t currentMask()
{
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return mask;
}

// The signals where two sets differ, as text for a failure message.
QByteArray differences(const sigset_t &a, const sigset_t &b)
{
    QByteArray text;
    for (int s = 1; s <= SIGRTMAX; ++s)
        if (sigismember(&a, s) != sigismember(&b, s))
            text += QByteArray::number(s) + ' ';
    return text;
}

QByteArray pendingRealTime()
{
    sigset_t pending;
    sigpending(&pending);
    QByteArray text;
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        if (sigismember(&pending, s))
            text += QByteArray::number(s) + ' ';
    return text;
}

bool isPending(int signal)
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, signal) == 1;
}

sigset_t realTimeSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigaddset(&set, s);
    return set;
}

// Another library's handler: it must never get a signal of the bound.
std::atomic<int> foreignCalls{0};
void foreignHandler(int)
{
    foreignCalls.fetch_add(1);
}

void setHandler(int signal, void (*handler)(int))
{
    struct sigaction action
    {
    };
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// The real-time signals that have a handler taking siginfo: the bound's.
QList<int> boundSignals()
{
    QList<int> found;
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
        struct sigaction current
        {
        };
        sigaction(s, nullptr, &current);
        if (current.sa_flags & SA_SIGINFO)
            found << s;
    }
    return found;
}

// Threads that hold their stacks while the address space has no room for another: then no
// thread can be had, as on a machine out of memory or threads.
class Crowd
{
public:
    ~Crowd() { release(); }
    // Fills up; false when threads could still be made after `most`.
    bool fill(int most)
    {
        for (int i = 0; i < most; ++i) {
            try {
                m_threads.emplace_back([this] {
                    std::unique_lock lock(m_mutex);
                    m_wake.wait(lock, [this] { return m_released; });
                });
            } catch (const std::system_error &) {
                return true;
            }
        }
        return false;
    }
    void release()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_wake.notify_all();
        for (std::thread &t : m_threads)
            t.join();
        m_threads.clear();
    }

private:
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_released = false;
};

long virtualSizeKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmSize:"))
            return line.mid(7).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

class TestCloseBound : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Where a bound that took the first real-time signal would find another's handler.
        setHandler(SIGRTMIN, foreignHandler);
    }
    void init() { foreignCalls.store(0); }
    void cleanup() { QCOMPARE(foreignCalls.load(), 0); }
    void cleanupTestCase() { setHandler(SIGRTMIN, SIG_DFL); }

    void interruptsFromItsBound_data()
    {
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<QByteArray>("blocked"); // the thread's mask beforehand
        QTest::newRow("at once, nothing blocked") << 0 << QByteArray("none");
        QTest::newRow("at once, real-time signals blocked") << 0 << QByteArray("real-time");
        QTest::newRow("after 100 ms, nothing blocked") << 100 << QByteArray("none");
        QTest::newRow("after 100 ms, everything blocked") << 100 << QByteArray("all");
    }
    void interruptsFromItsBound()
    {
        QFETCH(int, afterMs);
        QFETCH(QByteArray, blocked);
        const sigset_t original = currentMask();
        sigset_t mask;
        sigemptyset(&mask);
        if (blocked == "all")
            sigfillset(&mask);
        for (int s = SIGRTMIN; blocked == "real-time" && s <= SIGRTMAX; ++s)
            sigaddset(&mask, s);
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        const sigset_t before = currentMask();

        QElapsedTimer clock;
        clock.start();
        Slept slept{};
        bool armed = false;
        {
            const board::CloseBound bound(afterMs);
            armed = bound.armed();
            slept = sleepFor(5000, clock);
        }
        const sigset_t after = currentMask();
        const QByteArray pending = pendingRealTime();
        pthread_sigmask(SIG_SETMASK, &original, nullptr);

        qInfo("a 5 s sleep ended after %lld ms", slept.ms);
        QVERIFY(armed);
        QVERIFY(slept.interrupted);
        QVERIFY2(slept.ms >= afterMs, QByteArray::number(slept.ms));
        QVERIFY2(slept.ms < afterMs + 1000, QByteArray::number(slept.ms)); // not the 5 s
        QVERIFY2(differences(before, after).isEmpty(), differences(before, after));
        QVERIFY2(pending.isEmpty(), "pending: " + pending);
    }

    void oneSignalPendingAtATime()
    {
        // A close stuck in a step that no signal ends (cdc_acm's request at shutdown takes up
        // to 5 s) takes none: the bound sends the next only once the last one was taken.
        const sigset_t realTime = realTimeSignals();
        const sigset_t original = currentMask();
        int pendingWhileStuck = 0;
        {
            QElapsedTimer clock;
            clock.start();
            const board::CloseBound bound(0);
            QVERIFY(bound.armed());
            pthread_sigmask(SIG_BLOCK, &realTime, nullptr); // stuck from here on
            const Slept slept = sleepFor(200, clock);
            QVERIFY(!slept.interrupted);
            const timespec none{0, 0};
            while (sigtimedwait(&realTime, nullptr, &none) > 0)
                ++pendingWhileStuck;
            pthread_sigmask(SIG_SETMASK, &original, nullptr);
        }
        qInfo("signals pending after 200 ms stuck: %d", pendingWhileStuck);
        QCOMPARE(pendingWhileStuck, 1);
        QVERIFY2(pendingRealTime().isEmpty(), pendingRealTime());
    }

    void othersHandlersGetNone()
    {
        // Another library took the bound's signal after it was chosen: the next bound takes a
        // free one and still interrupts.
        {
            const board::CloseBound first(0); // chooses its signal
        }
        const QList<int> taken = boundSignals();
        QCOMPARE(taken.size(), 1);
        setHandler(taken[0], foreignHandler);
        QElapsedTimer clock;
        clock.start();
        Slept slept{};
        {
            const board::CloseBound bound(0);
            QVERIFY(bound.armed());
            slept = sleepFor(5000, clock);
        }
        setHandler(taken[0], SIG_DFL);
        QVERIFY(slept.interrupted);
        QCOMPARE(foreignCalls.load(), 0);
        QVERIFY(!boundSignals().contains(taken[0]));
    }

    void othersHandlerInstalledWhileSending()
    {
        // The bound sends its next signal once the last was taken; another library installs
        // its handler on that signal in between. From then on it gets none, and the close is
        // no longer interrupted.
        const sigset_t realTime = realTimeSignals();
        const timespec none{0, 0};
        int signal = 0;
        Slept afterwards{};
        {
            QElapsedTimer clock;
            clock.start();
            const board::CloseBound bound(0);
            QVERIFY(bound.armed());
            const sigset_t sending = currentMask();
            signal = boundSignals().value(0);
            QVERIFY(sleepFor(5000, clock).interrupted);
            // Held off, so that one is pending and the bound waits for it to be taken.
            pthread_sigmask(SIG_BLOCK, &realTime, nullptr);
            QTRY_VERIFY(isPending(signal));
            struct sigaction boundsOwn
            {
            };
            sigaction(signal, nullptr, &boundsOwn);
            setHandler(signal, foreignHandler);
            // That one was sent before the other handler came: taken as it was due then.
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, signal);
            siginfo_t info{};
            QCOMPARE(sigtimedwait(&one, &info, &none), signal);
            boundsOwn.sa_sigaction(signal, &info, nullptr);
            pthread_sigmask(SIG_SETMASK, &sending, nullptr);
            afterwards = sleepFor(300, clock);
        }
        setHandler(signal, SIG_DFL);
        QCOMPARE(foreignCalls.load(), 0);
        QVERIFY(!afterwards.interrupted);
    }

    void pendingAtTheEndIsTakenBack_data()
    {
        QTest::addColumn<bool>("blocked");      // the caller's mask holds the bound's signal
        QTest::addColumn<bool>("othersCameTo"); // another's handler came while it was pending
        QTest::newRow("caller blocks nothing") << false << false;
        QTest::newRow("caller blocks nothing, another's handler came") << false << true;
        QTest::newRow("caller blocks it") << true << false;
        QTest::newRow("caller blocks it, another's handler came") << true << true;
    }
    void pendingAtTheEndIsTakenBack()
    {
        // The close ends while the bound's last signal is still pending: it is taken back,
        // whatever mask the caller goes back to and whoever's handler is there by then.
        QFETCH(bool, blocked);
        QFETCH(bool, othersCameTo);
        const sigset_t original = currentMask();
        const sigset_t realTime = realTimeSignals();
        if (blocked)
            pthread_sigmask(SIG_BLOCK, &realTime, nullptr);
        const sigset_t before = currentMask();
        int signal = 0;
        {
            const board::CloseBound bound(0);
            QVERIFY(bound.armed());
            signal = boundSignals().value(0);
            pthread_sigmask(SIG_BLOCK, &realTime, nullptr); // the close cannot take it
            QTRY_VERIFY(isPending(signal));
            if (othersCameTo)
                setHandler(signal, foreignHandler);
        }
        const sigset_t after = currentMask();
        const QByteArray pending = pendingRealTime();
        pthread_sigmask(SIG_SETMASK, &original, nullptr);
        if (othersCameTo)
            setHandler(signal, SIG_DFL);
        QCOMPARE(foreignCalls.load(), 0);
        QVERIFY2(pending.isEmpty(), "pending: " + pending);
        QVERIFY2(differences(before, after).isEmpty(), differences(before, after));
    }

    void noFreeSignalMeansAPlainClose()
    {
        QList<int> set;
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) {
            struct sigaction current
            {
            };
            sigaction(s, nullptr, &current);
            if (current.sa_handler == SIG_DFL || (current.sa_flags & SA_SIGINFO)) {
                setHandler(s, foreignHandler);
                set << s;
            }
        }
        const sigset_t before = currentMask();
        QElapsedTimer clock;
        clock.start();
        Slept slept{};
        bool armed = true;
        {
            const board::CloseBound bound(0);
            armed = bound.armed();
            slept = sleepFor(100, clock);
        }
        const sigset_t after = currentMask();
        for (int s : set)
            setHandler(s, SIG_DFL);
        QVERIFY(!armed);
        QVERIFY(!slept.interrupted);
        QCOMPARE(foreignCalls.load(), 0);
        QVERIFY2(differences(before, after).isEmpty(), differences(before, after));
    }

    void noThreadMeansAPlainClose()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("AddressSanitizer ends the program when its own mappings find no room");
#endif
        // Room in the address space for small allocations, none for another thread's stack.
        const long size = virtualSizeKiB();
        QVERIFY(size > 0);
        rlimit old{};
        getrlimit(RLIMIT_AS, &old);
        const rlimit tight{rlim_t(size + 4096) * 1024, old.rlim_max};
        Crowd crowd;
        QVERIFY(setrlimit(RLIMIT_AS, &tight) == 0);
        const bool full = crowd.fill(200);
        const sigset_t before = currentMask();
        QElapsedTimer clock;
        clock.start();
        Slept slept{};
        bool armed = true;
        if (full) {
            const board::CloseBound bound(0);
            armed = bound.armed();
            slept = sleepFor(100, clock);
        }
        const sigset_t after = currentMask();
        setrlimit(RLIMIT_AS, &old);
        crowd.release();
        if (!full)
            QSKIP("threads could still be made under the address-space limit");
        QVERIFY(!armed);
        QVERIFY(!slept.interrupted);
        QVERIFY2(differences(before, after).isEmpty(), differences(before, after));
        QVERIFY2(pendingRealTime().isEmpty(), pendingRealTime());
    }
};

QTEST_GUILESS_MAIN(TestCloseBound)
#include "test_closebound.moc"
