// The stall watchdog of support.h, on this program run again as a child with a short bound:
// a call that blocks fails by name, a long wait that says so passes, and the failure prints
// nothing but the verdict.
#include "support.h"

#include <QProcess>
#include <QTest>
#include <thread>

// The child's bound; its planted steps last a multiple of it.
static constexpr int kChildStallMs = 400;

static bool isChild()
{
    return qEnvironmentVariableIsSet("TARN_WATCHDOG_CHILD");
}

static void block(int ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class TestWatchdog : public QObject
{
    Q_OBJECT

private slots:
    // What the child runs, one function a run; skipped in the program's own run.
    void plantedBlock()
    {
        if (!isChild())
            QSKIP("planted for the child");
        block(kChildStallMs * 3);
    }
    void plantedLongWait()
    {
        if (!isChild())
            QSKIP("planted for the child");
        const StallWatchdog::LongWait patience(kChildStallMs * 4);
        block(kChildStallMs * 3);
    }
    void plantedBlockAfterLongWait()
    {
        if (!isChild())
            QSKIP("planted for the child");
        {
            const StallWatchdog::LongWait patience(kChildStallMs * 4);
            block(kChildStallMs / 2);
        }
        block(kChildStallMs * 3); // the wait is over: the bound is back to its own
    }
    void plantedEventLoop()
    {
        if (!isChild())
            QSKIP("planted for the child");
        QTest::qWait(kChildStallMs * 3); // waits in the event loop: progress all along
    }

    void child_data()
    {
        QTest::addColumn<QString>("function");
        QTest::addColumn<bool>("passes");
        QTest::newRow("a call that blocks fails by name") << "plantedBlock" << false;
        QTest::newRow("the same inside a long wait passes") << "plantedLongWait" << true;
        QTest::newRow("after a long wait the bound is back")
            << "plantedBlockAfterLongWait" << false;
        QTest::newRow("a wait in the event loop passes") << "plantedEventLoop" << true;
    }
    void child()
    {
        QFETCH(QString, function);
        QFETCH(bool, passes);
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TARN_WATCHDOG_CHILD"), QStringLiteral("1"));
        env.insert(QStringLiteral("TARN_STALL_MS"), QString::number(kChildStallMs));
        env.insert(QStringLiteral("QTEST_FUNCTION_TIMEOUT"), QStringLiteral("60000"));
        env.insert(QStringLiteral("QTEST_DISABLE_STACK_DUMP"), QStringLiteral("1"));
        env.insert(QStringLiteral("QTEST_DISABLE_CORE_DUMP"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {function});
        QTRY_COMPARE_WITH_TIMEOUT(child.state(), QProcess::NotRunning, 8000);
        const QString out = QString::fromLocal8Bit(child.readAll());
        const QString name = QStringLiteral("TestWatchdog::") + function + QStringLiteral("()");
        if (passes) {
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     qPrintable(out));
            QVERIFY2(out.contains(QStringLiteral("PASS   : ") + name), qPrintable(out));
        } else {
            QVERIFY2(child.exitStatus() == QProcess::CrashExit || child.exitCode() != 0,
                     qPrintable(out));
            QVERIFY2(out.contains(QStringLiteral("QFATAL : ") + name + QStringLiteral(" stalled")),
                     qPrintable(out));
            QVERIFY2(out.contains(QStringLiteral("FAIL!  : ") + name), qPrintable(out));
        }
        QVERIFY2(!out.contains(QStringLiteral("different thread")), qPrintable(out));
    }
};

QTEST_MAIN(TestWatchdog)
#include "test_watchdog.moc"
