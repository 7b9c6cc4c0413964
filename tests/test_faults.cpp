// Faults end to end: the real window, the real control on a pseudo-terminal, the simulator
// misbehaving.
#include "boardsim.h"
#include "serialcontrol.h"
#include "support.h"
#include "tarn_simple.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <ctime>
#include <thread>

using Mode = BoardSim::Mode;

class TestFaults : public QObject
{
    Q_OBJECT

    std::unique_ptr<BoardSim> sim;
    PortTree tree;
    std::unique_ptr<TARN_Simple> w;

    void plugIn()
    {
        sim = std::make_unique<BoardSim>();
        sim->setValue(0, 321);
        tree.link(QStringLiteral("ttyACM0"), sim->slavePath());
    }
    bool showsReading() const { return w->VALUE_Text->text() == QStringLiteral("321"); }

private slots:
    void init()
    {
        plugIn();
        w = std::make_unique<TARN_Simple>(std::make_unique<board::SerialControl>(tree.root()));
        w->show();
    }
    void cleanup()
    {
        w.reset();
        sim.reset();
    }

    void misbehaviourThenRecovery_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("param");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>(
            "meanwhile"); // what the window shows while it lasts, if not a reading
        QTest::newRow("reply later than the bound")
            << int(Mode::Late) << 300 << 1 << "no reply from the board";
        QTest::newRow("replies trickled a byte at a time") << int(Mode::Trickle) << 2 << 5 << "";
        QTest::newRow("replies without a value field")
            << int(Mode::NoValue) << 0 << 6 << "no value in the board's replies";
        QTest::newRow("a 9600-baud pace") << int(Mode::Paced) << 0 << 5 << "";
    }
    void misbehaviourThenRecovery()
    {
        QFETCH(int, mode);
        QFETCH(int, param);
        QFETCH(int, count);
        QFETCH(QString, meanwhile);
        sim->setMode(Mode(mode), param, count);
        w->OpenPort->click();
        if (!meanwhile.isEmpty()) {
            QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
            QCOMPARE(w->VALUE_Text->toolTip(), meanwhile);
        }
        QTRY_VERIFY(showsReading());
        QTRY_VERIFY(sim->replies() >= count + 5);
        QVERIFY(showsReading());
        QVERIFY(w->refresh_inputs->isActive());
    }

    void unaskedBytesBeforeOpenAreDiscarded()
    {
        const QByteArray stale = "ADC0:999\r\n    >garbage\r\n";
        sim->sendUnasked(stale);
        QTRY_COMPARE(sim->unread(), int(stale.size())); // waiting on the port before it opens
        w->OpenPort->click();
        QTRY_VERIFY(sim->commands().size() >= 9);
        QVERIFY(showsReading());
        QCOMPARE(repeats(sim->commands()), 0); // the first reply was read clean
    }

    void boardThatAnswersOutputCommands()
    {
        // Its "OK" lands in front of the next reply and shifts it: a fresh attempt recovers.
        sim->setAnswerBitSet(true);
        w->OpenPort->click();
        QTRY_VERIFY(sim->commands().size() >= 12);
        QTRY_VERIFY(showsReading());
        QVERIFY(repeats(sim->commands()) > 0);
        QVERIFY(w->refresh_inputs->isActive());
    }

    void floodOfUnaskedBytes()
    {
        // Firmware left in a debug mode: unasked text at tens of KB/s, stray bytes in front of
        // every reply. The port is healthy all along and must stay open, also while the window
        // takes each tick a little late, as on a busy machine: the loop's read notice for bytes
        // that the tick then empties finds nothing to read.
        w->OpenPort->click();
        QTRY_VERIFY(showsReading());
        QObject scope;
        connect(w->refresh_inputs, &QTimer::timeout, &scope, [] { // after the tick is queued
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        });
        sim->flood(60000, 4000);
        QElapsedTimer clock;
        clock.start();
        QStringList shown;
        while (clock.elapsed() < 4000) {
            QTest::qWait(5);
            QVERIFY2(w->serial->portOpen(), qPrintable(w->VALUE_Text->toolTip()));
            shown << w->VALUE_Text->text();
        }
        const auto readings = shown.count(QStringLiteral("321"));
        qInfo("%lld of %lld samples showed the reading", qint64(readings), qint64(shown.size()));
        shown.removeDuplicates();
        shown.removeAll(QStringLiteral("321"));
        shown.removeAll(QStringLiteral("X"));
        QVERIFY2(shown.isEmpty(), qPrintable(shown.join(u' '))); // a true reading or "X"
        QVERIFY(w->refresh_inputs->isActive());
        QTRY_VERIFY(showsReading()); // back by itself once the flood stops
        QVERIFY(w->serial->portOpen());
        qInfo("reading back %lld ms after the flood", clock.elapsed() - 4000);

        // A board unplugged in the middle of a flood is still given up.
        sim->flood(60000, 2000);
        sim->hangUp(300);
        QTRY_COMPARE(w->VALUE_Text->toolTip(),
                     tree.dev(QStringLiteral("ttyACM0")) +
                         QStringLiteral(": the port is gone (board unplugged?)"));
        QCOMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
        QVERIFY(!w->serial->portOpen());
        QVERIFY(!w->refresh_inputs->isActive());
    }

    void shortRepliesEveryTime()
    {
        sim->setValue(0, 5);
        sim->setMode(Mode::Short, 7);
        int mostOpen = 0;
        int boxesClosed = 0;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            int open = 0;
            for (QWidget *top : QApplication::topLevelWidgets())
                open += qobject_cast<QMessageBox *>(top) && top->isVisible();
            mostOpen = std::max(mostOpen, open);
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            // leave each box open for a few ticks, so that they nest
            if (box && sim->replies() >= 6 * (boxesClosed + 1)) {
                ++boxesClosed;
                box->button(QMessageBox::Ok)->click();
            }
        });
        watch.start(5);
        w->OpenPort->click();
        QTRY_VERIFY(boxesClosed >= 3);
        QCOMPARE(mostOpen, 1);
        QVERIFY(w->refresh_inputs->isActive());
        sim->setMode(Mode::Normal);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        const int replies = sim->replies();
        QTRY_VERIFY(sim->replies() > replies + 3); // polling goes on after the last box
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("5"));
    }

    void silentBoardAndAClose()
    {
        sim->setMode(Mode::Silent);
        w->OpenPort->click();
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
        QCOMPARE(w->VALUE_Text->toolTip(), QStringLiteral("no reply from the board"));
        QVERIFY(w->refresh_inputs->isActive());

        // The operator closes the window while a tick waits for the board.
        const qsizetype before = sim->commands().size();
        QElapsedTimer clock;
        std::thread operatorHand([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            clock.start();
            QMetaObject::invokeMethod(w.get(), "close", Qt::QueuedConnection);
        });
        qint64 latency = -1;
        struct CloseWatch : QObject
        {
            std::function<void()> seen;
            bool eventFilter(QObject *, QEvent *event) override
            {
                if (event->type() == QEvent::Close)
                    seen();
                return false;
            }
        } watch;
        watch.seen = [&] { latency = clock.elapsed(); };
        w->installEventFilter(&watch);
        QTRY_VERIFY(!w->isVisible());
        operatorHand.join();
        qInfo("close handled %lld ms after it was asked for", latency);
        QVERIFY2(latency < 1000, qPrintable(QString::number(latency)));
        QVERIFY(sim->commands().size() <= before + 2); // at most the tick under way, then done
        QVERIFY(!w->serial->portOpen());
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
        const double reference = cpuShareWhileIdle(500); // the window as it will be after
        w->OpenPort->click();
        QTRY_VERIFY(showsReading());
        if (whileWaiting) {
            sim->setMode(Mode::Silent);
            sim->hangUp(120);
        } else {
            sim->hangUp();
        }
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
        QCOMPARE(w->VALUE_Text->toolTip(),
                 tree.dev(QStringLiteral("ttyACM0")) +
                     QStringLiteral(": the port is gone (board unplugged?)"));
        QVERIFY(!w->refresh_inputs->isActive());
        QVERIFY(!w->serial->portOpen());
        const double idle = cpuShareWhileIdle(1000);
        QVERIFY2(idle < idleBound(reference), idleText(idle, reference));

        plugIn(); // back again, under the same name
        w->OpenPort->click();
        QVERIFY(w->serial->portOpen());
        QTRY_VERIFY(showsReading());
    }

    void portHeldByAnotherPanel()
    {
        w->OpenPort->click();
        TARN_Simple other(std::make_unique<board::SerialControl>(tree.root()));
        other.OpenPort->click();
        QCOMPARE(other.VALUE_Text->text(), QStringLiteral("X"));
        QVERIFY(
            other.VALUE_Text->toolTip().endsWith(QStringLiteral("port in use by another program")));
        QVERIFY(!other.serial->portOpen());
        QTRY_VERIFY(showsReading()); // the first panel is undisturbed
    }

    void portTheUserMayNotOpen()
    {
        if (geteuid() != 0)
            QSKIP("needs root to run the opener as another user");
        QFile::setPermissions(tree.root(), QFile::Permissions(0x7755));
        QProcess opener;
        opener.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        opener.start(QStringLiteral("setpriv"),
                     {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                      QStringLiteral("--clear-groups"), QStringLiteral(OPENER), tree.root()});
        {
            const StallWatchdog::LongWait patience(10000); // a program of its own to start
            QVERIFY(opener.waitForFinished(10000));
        }
        QCOMPARE(opener.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(opener.readAllStandardOutput()).trimmed(),
                 QStringLiteral("X ") + tree.dev(QStringLiteral("ttyACM0")) +
                     QStringLiteral(": permission denied (is the user in the dialout group?)"));
        QVERIFY(sim->received().isEmpty());
    }
};

QTEST_MAIN(TestFaults)
#include "test_faults.moc"
