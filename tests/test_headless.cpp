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
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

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

// GET /metrics from the page at `address` (127.0.0.1:PORT): the body, or empty.
static QString fetchPage(const QString &address)
{
    QTcpSocket socket;
    socket.connectToHost(address.section(u':', 0, 0), quint16(address.section(u':', 1).toUInt()));
    if (!socket.waitForConnected(5000))
        return {};
    socket.write("GET /metrics HTTP/1.0\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(5000))
        answer += socket.readAll();
    answer += socket.readAll();
    const qsizetype body = answer.indexOf("\r\n\r\n");
    return answer.startsWith("HTTP/1.1 200") && body > 0 ? QString::fromUtf8(answer.mid(body + 4))
                                                         : QString();
}

// The value of the page's series `name` whose labels contain `label`; none when absent.
static std::optional<double> series(const QString &page, const QString &name,
                                    const QString &label = {})
{
    for (const QString &line : page.split(u'\n')) {
        if ((line.startsWith(name + u'{') || line.startsWith(name + u' ')) && line.contains(label))
            return line.section(u' ', -1).toDouble();
    }
    return std::nullopt;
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
        QTest::newRow("a pipe nobody reads") // opening it for writing would wait for a reader
            << QStringList{"--headless", "--port", "1", "--log", "TREE/nobody.fifo"} << 2
            << "cannot record the readings: TREE/nobody.fifo: no program reads this pipe";
        QTest::newRow("no such port") << QStringList{"--headless", "--port", "7"} << 1
                                      << "no board to poll: no serial port 7";
#ifdef TARN_METRICS
        QTest::newRow("a host name for --metrics")
            << QStringList{"--headless", "--port", "1", "--metrics", "localhost:9464"} << 2
            << "--metrics: localhost:9464: not an IPv4 address";
        QTest::newRow("--metrics on an address in use")
            << QStringList{"--headless", "--port", "1", "--metrics", "INUSE"} << 2
            << "--metrics: INUSE: Address already in use";
#else
        QTest::newRow("--metrics in a build without it")
            << QStringList{"--headless", "--port", "1", "--metrics", "127.0.0.1:0"} << 2
            << "--metrics: the page for Prometheus is not in this build";
#endif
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
        QTcpServer taken;
        QVERIFY(taken.listen(QHostAddress::LocalHost));
        const QString inUse = QStringLiteral("127.0.0.1:%1").arg(taken.serverPort());
        options.replaceInStrings(QStringLiteral("TREE"), tree.root());
        said.replace(QStringLiteral("TREE"), tree.root());
        options.replaceInStrings(QStringLiteral("INUSE"), inUse);
        said.replace(QStringLiteral("INUSE"), inUse);
        for (const QString &option : std::as_const(options)) {
            if (option.endsWith(QStringLiteral(".fifo")))
                QCOMPARE(::mkfifo(QFile::encodeName(option).constData(), 0600), 0);
        }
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

    // --metrics: the page has what the log has for the same ticks (the readings, the last
    // one's time, the "X"s by cause, an exchange time for each tick); once the port is lost,
    // no reading and the port not open, and the page still served.
    void metricsAsTheLog()
    {
#ifndef TARN_METRICS
        QSKIP("this build has no page for Prometheus");
#endif
        const QString file = path("metrics.csv");
        QProcess run;
        start(run, {"--headless", "--port", "1", "--log", file, "--metrics", "127.0.0.1:0"});
        static const QRegularExpression at(QStringLiteral("at http://(127\\.0\\.0\\.1:\\d+)/"));
        QString said;
        QTRY_VERIFY((said += QString::fromUtf8(run.readAllStandardError())).contains(at));
        const QString address = at.match(said).captured(1);
        QTRY_VERIFY_WITH_TIMEOUT(sim->commands().size() >= 21, 8000);
        QVERIFY(series(fetchPage(address), QStringLiteral("tarn_usbio_reading")) == 321);
        sim->setMode(BoardSim::Mode::Silent);
        const auto failed = [](const QStringList &row) {
            return row.value(2) == u"read" && row.value(5).isEmpty();
        };
        const auto failures = [&] {
            const QList<QStringList> rows = readLog(file).rows;
            return std::count_if(rows.cbegin(), rows.cend(), failed);
        };
        QTRY_VERIFY_WITH_TIMEOUT(failures() >= 2, 8000);
        sim->hangUp();
        QTRY_COMPARE(readLog(file).rows.last().value(2), QStringLiteral("close"));
        const QString page = fetchPage(address);
        end(run);

        const QList<QStringList> rows = readLog(file).rows;
        qsizetype read = 0, ticks = 0;
        QStringList last;
        QMap<QString, int> causes;
        for (const QStringList &row : rows) {
            if (row.value(2) != u"read")
                continue;
            ++ticks;
            if (failed(row)) {
                ++causes[row.value(6)];
            } else {
                ++read;
                last = row;
            }
        }
        QVERIFY2(!page.isEmpty(), qPrintable(said));
        QCOMPARE(series(page, QStringLiteral("tarn_usbio_readings_total"), "channel=\"0\""),
                 double(read));
        QCOMPARE(series(page, QStringLiteral("tarn_usbio_exchange_seconds_count")), double(ticks));
        for (auto c = causes.cbegin(); c != causes.cend(); ++c)
            QCOMPARE(series(page, QStringLiteral("tarn_usbio_failed_readings_total"),
                            QStringLiteral("cause=\"%1\"").arg(c.key())),
                     double(c.value()));
        const double taken =
            QDateTime::fromString(last.value(0), Qt::ISODateWithMs).toMSecsSinceEpoch() / 1000.0;
        const auto time = series(page, QStringLiteral("tarn_usbio_reading_timestamp_seconds"));
        QVERIFY(time && qAbs(*time - taken) < 0.0005);
        QCOMPARE(series(page, QStringLiteral("tarn_usbio_reading")), std::nullopt);
        QCOMPARE(series(page, QStringLiteral("tarn_usbio_port_open")), 0.0);
        // The silent board's ticks outlast the period: counted as the trend counts them.
        QVERIFY(series(page, QStringLiteral("tarn_usbio_missed_ticks_total")).value_or(-1) >= 0);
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
