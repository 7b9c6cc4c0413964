// The panel without a window (--headless), as a process: the same bytes on the wire as the
// window, its log, the signals that end it and rotate its log, a board absent at start, and no
// platform plugin. headlesschild runs it on the test's port tree; tarn-usbio itself where only
// its main decides.
#include "boardsim.h"
#include "boardtree.h"
#include "logsupport.h"
#include "readingslog.h"
#include "serialcontrol.h"
#include "support.h"
#include "tarn_simple.h"

#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <csignal>

using panel::ReadingsLog;

static const QStringList kHeader = QString::fromLatin1(ReadingsLog::kHeader).split(u',');

// No display of any kind: what the headless run must do without.
static QProcessEnvironment noDisplay()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    return env;
}

class TestHeadless : public QObject
{
    Q_OBJECT

    PortTree tree;
    std::unique_ptr<BoardSim> sim;
    QTemporaryDir dir;

    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    void plugIn()
    {
        sim = std::make_unique<BoardSim>();
        sim->setValue(0, 321);
        tree.link(QStringLiteral("ttyACM0"), sim->slavePath());
    }
    void start(QProcess &run, const QStringList &options)
    {
        run.setProcessEnvironment(noDisplay());
        run.start(QStringLiteral(HEADLESSCHILD), QStringList{tree.root()} + options);
        QVERIFY(run.waitForStarted());
    }
    static void end(QProcess &run, int signal = SIGTERM, int status = 0)
    {
        ::kill(pid_t(run.processId()), signal);
        StallWatchdog::LongWait wait(5000);
        QVERIFY(run.waitForFinished(5000));
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), status);
    }

private slots:
    void init() { plugIn(); }

    // The headless run's commands are the window's, tick for tick, random lines and levels
    // included; its log holds what crossed the wire, wherever it is written; SIGTERM ends it
    // with a close row, the port closed after the last output command.
    void wireAndLogAsTheWindow_data()
    {
        QTest::addColumn<QString>("log"); // the --log value; none when empty
        QTest::newRow("--log FILE") << "file";
        QTest::newRow("--log -") << "-";
        QTest::newRow("no --log") << "";
    }
    void wireAndLogAsTheWindow()
    {
        QFETCH(QString, log);
        QList<QByteArray> windowWire;
        {
            BoardSim board;
            board.setValue(0, 321);
            PortTree windowTree;
            windowTree.link(QStringLiteral("ttyACM0"), board.slavePath());
            TARN_Simple w(std::make_unique<board::SerialControl>(windowTree.root()));
            w.OpenPort->click();
            QTRY_VERIFY(board.commands().size() >= 41);
            w.close();
            QTRY_COMPARE(board.commands().size() % 2, 1);
            windowWire = board.commands();
        }

        const QString file = path("wire.csv");
        QStringList options{"--headless", "--port", "1"};
        if (log == u"file")
            options << "--log" << file;
        else if (log == u"-")
            options << "--log"
                    << "-";
        QProcess run;
        start(run, options);
        QTRY_VERIFY_WITH_TIMEOUT(sim->commands().size() >= 41, 8000);
        end(run);
        QTRY_COMPARE(sim->commands().size() % 2, 1); // the last output command whole
        const QList<QByteArray> wire = sim->commands();
        const qsizetype n = qMin(wire.size(), windowWire.size());
        QCOMPARE(wire.mid(0, n), windowWire.mid(0, n));

        if (log != u"file") {
            QFile out(file);
            QVERIFY(out.open(QIODevice::WriteOnly));
            out.write(run.readAllStandardOutput());
        } else {
            QCOMPARE(run.readAllStandardOutput(), QByteArray());
        }
        const LogFile rows = readLog(file);
        QVERIFY(rows.wholeLines);
        QCOMPARE(rows.header, kHeader);
        QVERIFY(rows.comments.value(0).startsWith(QStringLiteral("tarn-usbio ")));
        QCOMPARE(commandsOf(rows.rows), wire);
        QCOMPARE(rows.rows.first().value(2), QStringLiteral("open"));
        QCOMPARE(rows.rows.last().value(2), QStringLiteral("close"));
        QCOMPARE(rows.rows.last().value(6), QStringLiteral("ended by SIGTERM"));
    }

    // SIGHUP after the file was moved away (as logrotate does): the rows go on in a new file
    // of the same name, with its own "#" block and header; none is lost between the two.
    void sighupReopensTheLog()
    {
        const QString file = path("rotated.csv");
        QProcess run;
        start(run, {"--headless", "--port", "1", "--log", file});
        QTRY_VERIFY_WITH_TIMEOUT(sim->commands().size() >= 21, 8000);
        QVERIFY(QFile::rename(file, file + QStringLiteral(".1")));
        ::kill(pid_t(run.processId()), SIGHUP);
        QTRY_VERIFY(readLog(file).rows.size() >= 5);
        end(run, SIGINT);
        QTRY_COMPARE(sim->commands().size() % 2, 1);
        const LogFile before = readLog(file + QStringLiteral(".1"));
        const LogFile after = readLog(file);
        QCOMPARE(after.header, kHeader);
        QVERIFY(after.comments.value(0).startsWith(QStringLiteral("tarn-usbio ")));
        QVERIFY(before.wholeLines && after.wholeLines);
        QCOMPARE(commandsOf(before.rows + after.rows), sim->commands());
        QCOMPARE(after.rows.last().value(6), QStringLiteral("ended by SIGINT"));
    }

    // With --limits, the end's exit status says whether any tick failed them, an "X" among
    // them; each read row says which, in a last column the header names (an "X" has no reading).
    void limitsSetTheExitStatus_data()
    {
        QTest::addColumn<QString>("limits");
        QTest::addColumn<bool>("noValue"); // "X" for a few ticks
        QTest::addColumn<int>("status");
        QTest::newRow("within") << "300:400" << false << 0;
        QTest::newRow("at the edges") << "321:321" << false << 0;
        QTest::newRow("above") << "0:320" << false << 3;
        QTest::newRow("below") << "322:1000" << false << 3;
        QTest::newRow("an X") << "300:400" << true << 3;
    }
    void limitsSetTheExitStatus()
    {
        QFETCH(QString, limits);
        QFETCH(bool, noValue);
        QFETCH(int, status);
        const QString file = path("limits.csv");
        QFile::remove(file);
        QProcess run;
        start(run, {"--headless", "--port", "1", "--limits", limits, "--log", file});
        QTRY_VERIFY_WITH_TIMEOUT(sim->commands().size() >= 11, 8000);
        if (noValue) {
            sim->setMode(BoardSim::Mode::Silent, 0, 2);
            const qsizetype after = sim->commands().size();
            QTRY_VERIFY(sim->commands().size() >= after + 10);
        }
        end(run, SIGTERM, status);
        const LogFile rows = readLog(file);
        QCOMPARE(rows.header, QString::fromLatin1(ReadingsLog::kLimitHeader).split(u','));
        QCOMPARE(rows.header.last(), QStringLiteral("limit"));
        int fails = 0;
        for (const QStringList &row : rows.rows) {
            QCOMPARE(row.size(), rows.header.size());
            const bool read = row.value(2) == u"read";
            const QString expected = !read ? QString()
                                     : row.value(5).isEmpty() || (status == 3 && !noValue)
                                         ? QStringLiteral("fail")
                                         : QStringLiteral("pass");
            QCOMPARE(row.last(), expected);
            fails += row.last() == u"fail";
        }
        QCOMPARE(fails > 0, status == 3);
    }

    // Where the window would show its short-reply box: the reply is the tick's cause, said on
    // standard error, and polling goes on.
    void shortReplyBecomesTheCause()
    {
        const QString file = path("short.csv");
        QProcess run;
        start(run, {"--headless", "--port", "1", "--log", file});
        QTRY_VERIFY_WITH_TIMEOUT(sim->commands().size() >= 5, 8000);
        sim->setMode(BoardSim::Mode::Short, 7, 1);
        const qsizetype after = sim->commands().size();
        QTRY_VERIFY(sim->commands().size() >= after + 20);
        end(run);
        const QString said = QStringLiteral("Error: - ADC0:32 -");
        QVERIFY2(run.readAllStandardError().contains(said.toLatin1()), "not on standard error");
        int rows = 0;
        for (const QStringList &row : readLog(file).rows)
            rows += row.value(6) == said;
        QCOMPARE(rows, 1);
    }

    // Started before its board, with --reopen: it waits, then opens the board that appears at
    // the path, outputs on first; that board is the one waited for after an unplug.
    void absentBoardAwaited()
    {
        QFile::remove(tree.dev(QStringLiteral("ttyACM0")));
        const QString file = path("awaited.csv");
        QProcess run;
        start(run, {"--headless", "--port", tree.dev(QStringLiteral("ttyACM0")), "--reopen",
                    "--log", file});
        QByteArray said;
        QTRY_VERIFY((said += run.readAllStandardError()).contains("waiting"));
        QCOMPARE(run.state(), QProcess::Running);
        tree.link(QStringLiteral("ttyACM0"), sim->slavePath());
        QTRY_VERIFY_WITH_TIMEOUT(sim->commands().size() >= 5, 8000);
        QCOMPARE(sim->commands().first(), QByteArray("bit_set 9 1"));

        sim->hangUp();
        QFile::remove(tree.dev(QStringLiteral("ttyACM0")));
        QTRY_VERIFY((said += run.readAllStandardError()).contains("waiting for the same board"));
        BoardSim back;
        tree.link(QStringLiteral("ttyACM0"), back.slavePath());
        QTRY_VERIFY_WITH_TIMEOUT(back.commands().size() >= 5, 8000);
        QCOMPARE(back.commands().first(), QByteArray("bit_set 9 1"));
        end(run);
        QStringList events;
        for (const QStringList &row : readLog(file).rows)
            if (events.isEmpty() || events.last() != row.value(2))
                events << row.value(2);
        QCOMPARE(events,
                 QStringList({"open", "reopen", "read", "close", "reopen", "read", "close"}));
    }

    // serial:SN, absent at start: the USB board with that serial number, once it is plugged in.
    void serialNumberAwaited()
    {
        BoardTree usb;
        const QString file = path("serial.csv");
        QProcess run;
        run.setProcessEnvironment(noDisplay());
        run.start(QStringLiteral(HEADLESSCHILD),
                  {usb.root(), "--headless", "--port", "serial:HL1", "--reopen", "--log", file});
        QByteArray said;
        QTRY_VERIFY((said += run.readAllStandardError()).contains("waiting"));
        usb.usb(QStringLiteral("ttyACM0"), QStringLiteral("1-1"), {"0403", "6001", "HL2", "", ""},
                0, QStringLiteral("/dev/null"));
        usb.usb(QStringLiteral("ttyACM1"), QStringLiteral("1-2"), {"0403", "6001", "HL1", "", ""},
                0, sim->slavePath());
        QTRY_VERIFY_WITH_TIMEOUT(sim->commands().size() >= 5, 8000);
        QCOMPARE(sim->commands().first(), QByteArray("bit_set 9 1"));
        end(run);
        QVERIFY2(readLog(file).comments.join(u'\n').contains(QStringLiteral("serial HL1")),
                 qPrintable(readLog(file).comments.join(u'\n')));
    }

    // A start that cannot poll ends before anything is sent: 2 for a log that cannot be
    // opened, 1 for a board that is not there (without --reopen).
    void badStartSendsNothing_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("said");
        QTest::newRow("a log that cannot be opened")
            << QStringList{"--headless", "--port", "1", "--log", "/nonexistent-folder/r.csv"} << 2
            << "cannot record the readings: /nonexistent-folder/r.csv: ";
        QTest::newRow("no such port") << QStringList{"--headless", "--port", "7"} << 1
                                      << "no board to poll: no serial port 7";
        QTest::newRow("limits the wrong way round")
            << QStringList{"--headless", "--port", "1", "--limits", "5:1"} << 2
            << "--limits 5:1: LO is above HI";
        QTest::newRow("limits that are no numbers")
            << QStringList{"--headless", "--port", "1", "--limits=a:b"} << 2
            << "--limits a:b: LO:HI needs two whole numbers";
        QTest::newRow("a limit missing")
            << QStringList{"--headless", "--port", "1", "--limits", "5:"} << 2
            << "--limits 5:: LO:HI needs two whole numbers";
        QTest::newRow("a path to nothing")
            << QStringList{"--headless", "--port", "TREE/dev/ttyUSB9"} << 1
            << "no board to poll: TREE/dev/ttyUSB9: ";
    }
    void badStartSendsNothing()
    {
        QFETCH(QStringList, options);
        QFETCH(int, status);
        QFETCH(QString, said);
        options.replaceInStrings(QStringLiteral("TREE"), tree.root());
        said.replace(QStringLiteral("TREE"), tree.root());
        QProcess run;
        start(run, options);
        StallWatchdog::LongWait wait(5000);
        QVERIFY(run.waitForFinished(5000));
        QCOMPARE(run.exitCode(), status);
        const QByteArray err = run.readAllStandardError();
        QVERIFY2(err.contains(said.toUtf8()), err.constData());
        QTest::qWait(100); // anything sent would be in by now
        QCOMPARE(sim->received(), QByteArray());
    }

    // tarn-usbio itself, with no display: bad options are refused with status 2, and a run that
    // waits for its board has loaded no platform plugin.
    void programNeedsNoDisplay_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("said");
        QTest::newRow("no --port") << QStringList{"--headless"} << "--headless needs --port";
        QTest::newRow("channel 256") << QStringList{"--headless", "--port", "1", "--channel", "256"}
                                     << "--channel: 256 is out of range";
        QTest::newRow("channel -1") << QStringList{"--headless", "--port", "1", "--channel", "-1"}
                                    << "--channel: -1 is out of range";
        QTest::newRow("--trend") << QStringList{"--headless", "--port", "1", "--trend"}
                                 << "--trend needs a window";
        QTest::newRow("unknown") << QStringList{"--headless", "--bogus"}
                                 << "unknown option: --bogus";
    }
    void programNeedsNoDisplay()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, said);
        QProcess run;
        run.setProcessEnvironment(noDisplay());
        run.start(QStringLiteral(PANEL), options);
        StallWatchdog::LongWait wait(5000);
        QVERIFY(run.waitForFinished(5000));
        QCOMPARE(run.exitCode(), 2);
        const QByteArray err = run.readAllStandardError();
        QVERIFY2(err.startsWith(("tarn-usbio: " + said).toUtf8()), err.constData());
    }
    void noPlatformPlugin()
    {
        QProcess run;
        run.setProcessEnvironment(noDisplay());
        run.start(QStringLiteral(PANEL), {"--headless", "--port", "serial:TARN-NO-SUCH-BOARD",
                                          "--reopen", "--log", path("plugin.csv")});
        QByteArray said;
        QTRY_VERIFY((said += run.readAllStandardError()).contains("waiting"));
        QFile maps(QStringLiteral("/proc/%1/maps").arg(run.processId()));
        QVERIFY(maps.open(QIODevice::ReadOnly));
        const QByteArray mapped = maps.readAll();
        QVERIFY(mapped.contains("libQt6Core")); // the map is the program's
        for (const char *plugin : {"libqxcb", "libqwayland", "libqoffscreen", "platforms/"})
            QVERIFY2(!mapped.contains(plugin), plugin);
        end(run);
    }
};

QTEST_MAIN(TestHeadless)
#include "test_headless.moc"
