// The readings log, against the simulator on a pseudo-terminal: rows equal to what crossed the
// wire, the unplug's close row, no written row lost to a kill, a file that cannot be written,
// and the command line. The file's text and the options: test_logfile.
#include "additions.h"
#include "boardsim.h"
#include "logsupport.h"
#include "readingslog.h"
#include "serialcontrol.h"
#include "support.h"
#include "tarn_simple.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using panel::ReadingsLog;

// The smallest pipe: a few rows fill it.
static constexpr int kPipeBytes = 4096;
static int waiting(int fd)
{
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}
// A little of what a pipe holds: whoever writes to it waits on a slow reader.
static QByteArray readSome(int fd)
{
    char bytes[512];
    const ssize_t n = ::read(fd, bytes, sizeof bytes);
    return n > 0 ? QByteArray(bytes, n) : QByteArray();
}

// The rows as csv and pandas read them: "csv ROWS READINGS", then "pandas ROWS READINGS TYPE".
static const char kReadBack[] = R"(
import csv, sys
with open(sys.argv[1], newline='') as f:
    rows = list(csv.DictReader(line for line in f if not line.startswith('#')))
readings = [int(r['reading']) for r in rows if r['reading']]
print('csv', len(rows), len(readings))
try:
    import pandas as pd
except ImportError:
    sys.exit(0)
table = pd.read_csv(sys.argv[1], comment='#')
print('pandas', len(table), table['reading'].count(), table['reading'].dtype)
)";

// The tests run the panel's window against a simulated board on a pseudo-terminal and compare the
// CSV file that Bench records with the commands the board received. Before each test function and
// each data row, init() builds a new simulator and links it as ttyACM0 in a port tree that the
// window searches instead of /dev. The tree and the temporary folder outlive the single tests, so
// each test that records picks a file name of its own. Recording has to start before the port is
// opened, or the log would lack its open row.
static const QStringList kHeader = QString::fromLatin1(ReadingsLog::kHeader).split(u',');

class TestReadingsLog : public QObject
{
    Q_OBJECT

    PortTree tree;
    // Replaced by plugIn() for each test. The new simulator is built before the old one is
    // destroyed, so its terminal can have another path and ttyACM0 has to be linked anew.
    std::unique_ptr<BoardSim> sim;
    QTemporaryDir dir;

    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }
    void plugIn(int value = 321)
    {
        sim = std::make_unique<BoardSim>();
        sim->setValue(0, value);
        tree.link(QStringLiteral("ttyACM0"), sim->slavePath());
    }
    std::unique_ptr<TARN_Simple> window()
    {
        return std::make_unique<TARN_Simple>(std::make_unique<board::SerialControl>(tree.root()));
    }

private slots:
    void init() { plugIn(); }

    void rowsEqualTheWire()
    {
        const QString file = path("wire.csv");
        {
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("an earlier run's line\n");
        }
        QElapsedTimer span; // around the whole log: no row's elapsed_ms may exceed it
        span.start();
        auto w = window();
        auto *additions = new panel::Additions(w.get());
        QString error;
        QVERIFY2(additions->startLog(file, &error), qPrintable(error));
        w->OpenPort->click();
        QTRY_VERIFY(sim->commands().size() >= 21);
        sim->setValue(2, -7);
        w->InputID->setText(QStringLiteral("2"));
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("-7"));
        w->InputID->setText(QStringLiteral("300")); // a tick that sends nothing
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
        w->InputID->setText(QStringLiteral("0"));
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("321"));
        w->close();
        w.reset(); // the log is closed with its window, every row written
        QTRY_COMPARE(sim->commands().size() % 2, 1); // the last output command is in
        const qint64 spanMs = span.elapsed();

        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QVERIFY(raw.readLine() == "an earlier run's line\n"); // appended, never truncated
        const LogFile log = readLog(file);
        QVERIFY(log.wholeLines);
        QCOMPARE(log.header, kHeader);
        QCOMPARE(log.comments.size(), 4);
        QVERIFY2(log.comments[0].startsWith(QStringLiteral("tarn-usbio ")),
                 qPrintable(log.comments[0]));
        QVERIFY(log.comments[1].startsWith(QStringLiteral("log began: ")));
        QCOMPARE(log.comments[2],
                 QStringLiteral("port: %1 (port 1)").arg(tree.dev(QStringLiteral("ttyACM0"))));
        QCOMPARE(log.comments[3], QStringLiteral("board: not known as a USB device"));

        QCOMPARE(commandsOf(log.rows), sim->commands());
        QCOMPARE(log.rows.first().value(2), QStringLiteral("open"));
        QCOMPARE(log.rows.last().mid(2, 2),
                 QStringList({"close", tree.dev(QStringLiteral("ttyACM0"))}));
        QCOMPARE(log.rows.last().value(6), QStringLiteral("the window was closed"));
        qint64 before = -1;
        int badChannel = 0;
        for (const QStringList &row : log.rows) {
            QCOMPARE(row.size(), kHeader.size());
            QVERIFY(row[1].toLongLong() >= before); // elapsed_ms never goes back
            before = row[1].toLongLong();
            if (row[2] != u"read")
                continue;
            if (row[4] == u"0")
                QCOMPARE(row[5], QStringLiteral("321"));
            else if (row[4] == u"2")
                QVERIFY(row[5] == u"-7" || row[5] == u"321"); // the value was set meanwhile
            else
                badChannel += row[4] == u"300" && row[5].isEmpty() &&
                              row[6] == u"channel: 300 is out of range" && row[7].isEmpty();
        }
        QVERIFY(badChannel >= 1);
        // Milliseconds: over ten ticks of 50 ms lie between the first row and the last.
        QVERIFY2(before >= 200 && before <= spanMs,
                 qPrintable(QStringLiteral("%1 ms of %2").arg(before).arg(spanMs)));
    }

    void unplugEndsWithACloseRow()
    {
        const QString file = path("unplug.csv");
        auto w = window();
        auto *additions = new panel::Additions(w.get());
        QString error;
        QVERIFY2(additions->startLog(file, &error), qPrintable(error));
        w->OpenPort->click();
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("321"));
        sim->hangUp();
        QTRY_VERIFY(!w->serial->portOpen());
        const QString gone = tree.dev(QStringLiteral("ttyACM0")) +
                             QStringLiteral(": the port is gone (board unplugged?)");
        QCOMPARE(w->VALUE_Text->toolTip(), gone);
        QTRY_COMPARE(readLog(file).rows.value(readLog(file).rows.size() - 1).value(2),
                     QStringLiteral("close"));
        const LogFile log = readLog(file);
        QCOMPARE(log.rows.last().value(6), gone);
        w->close(); // the port is closed already: no second close row
        w.reset();
        QCOMPARE(readLog(file).rows.size(), log.rows.size());
    }

    void killedPanelKeepsItsRows()
    {
        const QString file = path("killed.csv");
        QProcess child;
        // The panel's part runs in a process of its own, since SIGKILL cannot be caught: the child
        // gets no chance to flush or close, and the file holds just what had been written by then.
        child.start(QStringLiteral(LOGCHILD), {tree.root(), file});
        QVERIFY(child.waitForStarted());
        // Given 8 seconds instead of the default 5, because the child has to start up before its
        // first command arrives.
        QTRY_VERIFY_WITH_TIMEOUT(sim->commands().size() >= 41, 8000);
        ::kill(pid_t(child.processId()), SIGKILL);
        {
            // The same 5000 ms as the wait it covers, so the two change together; the block ends
            // it once the child is gone.
            StallWatchdog::LongWait wait(5000);
            QVERIFY(child.waitForFinished(5000));
        }
        const QList<QByteArray> wire = sim->commands();
        const LogFile log = readLog(file);
        QVERIFY(log.wholeLines); // one write a row: none is cut
        const QList<QByteArray> logged = commandsOf(log.rows);
        // Every tick but the one the kill cut short, if any.
        QCOMPARE(logged, wire.mid(0, logged.size()));
        // With 43 commands on the wire, 41 logged pass and 40 fail. The comparison above already
        // rules out more logged than sent, since mid() would then return the shorter list.
        QVERIFY2(wire.size() - logged.size() <= 2,
                 qPrintable(
                     QStringLiteral("%1 commands, %2 logged").arg(wire.size()).arg(logged.size())));
    }

    void fileThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("words");
        QTest::newRow("no such folder") << "/nonexistent-folder/r.csv"
                                        << "No such file or directory";
        QTest::newRow("a folder") << "."
                                  << "Is a directory";
        QTest::newRow("a full disk") << "/dev/full"
                                     << "No space left on device";
    }
    void fileThatCannotBeOpened()
    {
        QFETCH(QString, file);
        QFETCH(QString, words);
        if (file == u".")
            file = dir.path();
        auto w = window();
        auto *additions = new panel::Additions(w.get());
        QString error;
        QVERIFY(!additions->startLog(file, &error));
        QCOMPARE(error, file + QStringLiteral(": ") + words);
        QVERIFY(!additions->logging());
        QCOMPARE(w->observer(), nullptr); // nothing changes

        // From the command line: a message and exit status 2, before any window.
        QProcess panel;
        panel.setProcessEnvironment([] {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            return env;
        }());
        panel.start(QStringLiteral(PANEL), {QStringLiteral("--log"), file});
        StallWatchdog::LongWait wait(5000);
        QVERIFY(panel.waitForFinished(5000));
        QCOMPARE(panel.exitCode(), 2);
        QVERIFY(panel.readAllStandardError().contains(
            ("tarn-usbio: cannot record the readings: " + file + ": " + words).toUtf8()));
    }

    void commandLineRefusesBadOptions()
    {
        for (const QStringList &args : {QStringList{"--bogus"}, QStringList{"--port"}}) {
            QProcess panel;
            panel.start(QStringLiteral(PANEL), args + QStringList{"-platform", "offscreen"});
            StallWatchdog::LongWait wait(5000);
            QVERIFY(panel.waitForFinished(5000));
            QCOMPARE(panel.exitCode(), 2);
            QVERIFY(panel.readAllStandardError().contains("tarn-usbio: "));
        }
        QProcess help;
        help.start(QStringLiteral(PANEL), {QStringLiteral("--help")});
        StallWatchdog::LongWait wait(5000);
        QVERIFY(help.waitForFinished(5000));
        QCOMPARE(help.exitCode(), 0);
        const QByteArray text = help.readAllStandardOutput();
        for (const char *option : {"--log FILE", "--trend", "--port NAME", "--reopen", "--help",
                                   "--headless", "--channel N", "--log -"})
            QVERIFY2(text.contains(option), option);
    }

    // The "#" lines name the port OPEN opened, --port's when it was given (the log started
    // before the name, as on the command line), and none when OPEN opened nothing; the open
    // row then names no port, gives the cause with the name once and no outputs-on command.
    void linesNameWhatWasOpened_data()
    {
        QTest::addColumn<QString>("name"); // --port; %1 the test's folder
        QTest::addColumn<QString>("box");  // the port box, when not 1
        QTest::addColumn<QString>("port"); // the port line
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("reading");
        QTest::newRow("port 1") << ""
                                << ""
                                << "port: %1/dev/ttyACM0 (port 1)"
                                << ""
                                << "321";
        QTest::newRow("--port another board")
            << "%1/dev/ttyACM1"
            << ""
            << "port: %1/dev/ttyACM1 (port 2, named %1/dev/ttyACM1)"
            << ""
            << "654";
        QTest::newRow("--port a board that is not there")
            << "%1/dev/ttyACM7"
            << ""
            << "port: none (OPEN opened nothing; named %1/dev/ttyACM7)"
            << "%1/dev/ttyACM7: no such device"
            << "X";
        QTest::newRow("--port a file") << "%1/dev/notes"
                                       << ""
                                       << "port: none (OPEN opened nothing; named %1/dev/notes)"
                                       << "%1/dev/notes: not a serial device"
                                       << "X";
        QTest::newRow("a listed port that does not open")
            << ""
            << "3"
            << "port: none (OPEN opened nothing)"
            << "%1/dev/ttyACM5: Inappropriate ioctl for device"
            << "X";
    }
    void linesNameWhatWasOpened()
    {
        QFETCH(QString, name);
        QFETCH(QString, box);
        QFETCH(QString, port);
        QFETCH(QString, cause);
        QFETCH(QString, reading);
        name = name.arg(tree.root());
        port = port.arg(tree.root());
        cause = cause.arg(tree.root());
        BoardSim second;
        second.setValue(0, 654);
        tree.link(QStringLiteral("ttyACM1"), second.slavePath());
        QFile notes(tree.dev(QStringLiteral("notes")));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        tree.link(QStringLiteral("ttyACM5"), QStringLiteral("/dev/null")); // listed, no terminal
        const QString file = path("named.csv");
        QFile::remove(file);
        auto w = window();
        auto *additions = new panel::Additions(w.get());
        QString error;
        QVERIFY2(additions->startLog(file, &error), qPrintable(error));
        if (!name.isEmpty())
            additions->setPortName(name);
        if (!box.isEmpty())
            w->ComSel->setText(box);
        w->OpenPort->click();
        QTRY_COMPARE(w->VALUE_Text->text(), reading);
        if (!cause.isEmpty())
            QCOMPARE(w->VALUE_Text->toolTip(), cause);
        QTRY_VERIFY(readLog(file).rows.size() >= (cause.isEmpty() ? 3 : 1));
        w->close();
        w.reset();

        const LogFile log = readLog(file);
        QCOMPARE(log.comments.mid(2),
                 QStringList(
                     {port, cause.isEmpty() ? "board: not known as a USB device" : "board: none"}));
        const QString device = cause.isEmpty() ? port.section(u' ', 1, 1) : QString();
        QCOMPARE(log.rows.first().mid(2),
                 QStringList({"open", device, "", "", cause, cause.isEmpty() ? "9" : "",
                              cause.isEmpty() ? "1" : ""}));
        for (const QStringList &row : log.rows)
            QCOMPARE(row.value(3), device);
    }

    // A log that saw no OPEN still says so; one started while polling names the open port.
    void linesWithoutAnOpen()
    {
        const QString never = path("never.csv");
        auto w = window();
        auto *additions = new panel::Additions(w.get());
        QString error;
        QVERIFY2(additions->startLog(never, &error), qPrintable(error));
        w->close();
        w.reset();
        QCOMPARE(readLog(never).comments.mid(2),
                 QStringList({"port: none (no port was opened while recording)", "board: none"}));
        QCOMPARE(readLog(never).header, kHeader);

        const QString polling = path("polling.csv");
        w = window();
        additions = new panel::Additions(w.get());
        w->OpenPort->click();
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("321"));
        QVERIFY2(additions->startLog(polling, &error), qPrintable(error));
        QTRY_VERIFY(readLog(polling).rows.size() >= 2);
        w->close();
        w.reset();
        const LogFile log = readLog(polling);
        const QString device = tree.dev(QStringLiteral("ttyACM0"));
        QCOMPARE(log.comments.mid(2), QStringList({QStringLiteral("port: %1 (port 1)").arg(device),
                                                   "board: not known as a USB device"}));
        QCOMPARE(log.rows.first().value(2), QStringLiteral("read"));
        QCOMPARE(log.rows.first().value(3), device);
    }

    // A disk that hangs (a pipe nobody reads), then is slow (read a little at a time), then
    // fails (the reader goes): polling never waits on it, no row is lost or reordered while it
    // hangs, and the failure stops the log alone. The pipe is made small to fill in a few rows.
    void stalledDiskNeverHoldsThePoll()
    {
        const QString fifo = path("stalled.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        QVERIFY(::fcntl(reader, F_SETPIPE_SZ, kPipeBytes) >= 0);
        auto w = window();
        auto *additions = new panel::Additions(w.get());
        QString error;
        QVERIFY2(additions->startLog(fifo, &error), qPrintable(error));
        w->OpenPort->click();
        QTRY_VERIFY_WITH_TIMEOUT(waiting(reader) > kPipeBytes - 256, 10000); // a row: no room
        const qsizetype hung = sim->commands().size();
        QTRY_VERIFY(sim->commands().size() >= hung + 20); // ten ticks more on the hung disk

        QByteArray got;
        QTRY_VERIFY_WITH_TIMEOUT(
            (got += readSome(reader), commandsOf(readLogText(got).rows).size() >= hung + 20),
            10000);
        ::close(reader);
        QTRY_VERIFY(!additions->logging());
        const QString note =
            QStringLiteral("the readings log stopped: ") + fifo + QStringLiteral(": Broken pipe");
        QTRY_COMPARE(w->VALUE_Text->toolTip(), note);
        const qsizetype stopped = sim->commands().size();
        QTRY_VERIFY(sim->commands().size() >= stopped + 10); // polling goes on
        const QList<QByteArray> logged = commandsOf(readLogText(got).rows);
        QCOMPARE(logged, sim->commands().mid(0, logged.size()));
    }

    // A pipe that no program reads is refused at once: opening it for writing would wait for
    // a reader, holding the window. With a reader it is a log as any other.
    void pipeNobodyReadsIsRefused()
    {
        const QString fifo = path("unread.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        auto w = window();
        auto *additions = new panel::Additions(w.get());
        QString error;
        QVERIFY(!additions->startLog(fifo, &error));
        QCOMPARE(error, fifo + QStringLiteral(": no program reads this pipe"));
        QVERIFY(!additions->logging());
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        QVERIFY2(additions->startLog(fifo, &error), qPrintable(error));
        w->OpenPort->click();
        QByteArray read;
        QTRY_VERIFY((read += readSome(reader)).contains(",read,"));
        additions->stopLog();
        ::close(reader);
    }

    // Rows that wait on a disk that takes none are bounded: past the bound the log stops and
    // says why; closing it waits a moment, not for the disk.
    void hungDiskStopsTheLogPastItsBound()
    {
        const QString fifo = path("hung.fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        QVERIFY(reader >= 0);
        QVERIFY(::fcntl(reader, F_SETPIPE_SZ, kPipeBytes) >= 0);
        {
            ReadingsLog log;
            QSignalSpy failed(&log, &ReadingsLog::failed);
            QString error;
            QVERIFY2(log.open(fifo, {QStringLiteral("tarn-usbio test")}, &error),
                     qPrintable(error));
            ReadingsLog::Row row = ReadingsLog::now(ReadingsLog::Event::Read);
            row.port = QStringLiteral("/dev/ttyACM0");
            row.channel = QStringLiteral("0");
            row.reading = QStringLiteral("321");
            // The pipe takes a few rows; then one batch is held in the hung write, and the
            // queue behind it fills.
            const int most = 2 * int(ReadingsLog::kMaxQueued) + kPipeBytes / 32;
            int added = 0;
            for (; log.recording() && added <= most; ++added)
                log.add(row);
            QVERIFY2(!log.recording(), qPrintable(QString::number(added)));
            QTRY_COMPARE(failed.size(), 1);
            QCOMPARE(failed[0][0].toString(),
                     fifo + QStringLiteral(": %1 rows waiting: the disk takes no data")
                                .arg(ReadingsLog::kMaxQueued));
        }                // closed while its write hangs
        ::close(reader); // which then fails, and the log's thread ends
    }

    // The usual readers take an appended log as one table: csv.DictReader over the lines that
    // do not start with "#", and pandas' read_csv(comment='#') where pandas is installed, the
    // reading as numbers in both.
    void appendedLogIsOneTable()
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("no python3");
        const QString file = path("two runs.csv");
        for (int run = 0; run < 2; ++run) {
            ReadingsLog log;
            QString error;
            QVERIFY2(log.open(file, {QStringLiteral("tarn-usbio test")}, &error),
                     qPrintable(error));
            log.describe({QStringLiteral("port: /dev/ttyACM0 (port 1)")});
            ReadingsLog::Row row = ReadingsLog::now(ReadingsLog::Event::Read);
            row.port = QStringLiteral("/dev/ttyACM0");
            row.channel = QStringLiteral("0");
            for (const char *reading : {"321", "-7"}) {
                row.reading = QString::fromLatin1(reading);
                log.add(row);
            }
            row.reading.clear();
            row.cause = QStringLiteral("no reply from the board, \"twice\"\nre-open: waiting");
            log.add(row);
        }
        QProcess check;
        check.start(python, {QStringLiteral("-c"), QString::fromLatin1(kReadBack), file});
        StallWatchdog::LongWait wait(10000);
        QVERIFY(check.waitForFinished(10000));
        const QByteArray said = check.readAllStandardOutput() + check.readAllStandardError();
        QVERIFY2(check.exitCode() == 0, said.constData());
        QVERIFY2(said.startsWith("csv 6 4\n"), said.constData());
        if (said.contains("pandas"))
            QCOMPARE(said.mid(8), QByteArray("pandas 6 4 float64\n"));
    }

    // Appended to, a run whose columns differ from the rows before it (with or without limits)
    // starts with a header row of its own, found also past the first 64 KiB; one whose columns
    // are the same adds none. Each row has the columns of the header above it.
    void appendedRunsWithOtherColumns_data()
    {
        QTest::addColumn<QString>("runs"); // l: with the limit column, p: without; upper: many rows
        QTest::addColumn<int>("headers");
        QTest::newRow("plain twice") << "pp" << 1;
        QTest::newRow("limits twice") << "ll" << 1;
        QTest::newRow("plain, then limits") << "pl" << 2;
        QTest::newRow("and plain again") << "plp" << 3;
        QTest::newRow("limits after a long plain run") << "Pll" << 2;
        QTest::newRow("plain after a long limits run") << "lLp" << 2;
    }
    void appendedRunsWithOtherColumns()
    {
        QFETCH(QString, runs);
        QFETCH(int, headers);
        const QString file = path("columns.csv");
        QFile::remove(file);
        for (const QChar run : runs) {
            ReadingsLog log;
            QString error;
            const bool limits = run.toLower() == u'l';
            QVERIFY2(log.open(file, {QStringLiteral("tarn-usbio test")}, &error, limits),
                     qPrintable(error));
            ReadingsLog::Row row = ReadingsLog::now(ReadingsLog::Event::Read);
            row.port = QStringLiteral("/dev/ttyACM0");
            row.channel = QStringLiteral("0");
            row.reading = QStringLiteral("321");
            row.limit = limits ? QStringLiteral("pass") : QString();
            for (int i = run.isUpper() ? 1000 : 2; i > 0; --i)
                log.add(row);
        }
        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        int seen = 0;
        qsizetype columns = 0;
        while (!raw.atEnd()) {
            const QByteArray line = raw.readLine().trimmed();
            if (line.startsWith('#'))
                continue;
            if (line.startsWith("time,")) {
                ++seen;
                columns = line.count(',');
                QVERIFY(line == ReadingsLog::kHeader || line == ReadingsLog::kLimitHeader);
                continue;
            }
            QCOMPARE(line.count(','), columns);
        }
        QCOMPARE(seen, headers);
    }

    // A write that fails once the log runs (the file may grow no further, as on a full disk):
    // the recording stops, the reading's tooltip says so, and polling goes on. The limit's
    // signal would end the program: the log alone sees to it.
    void laterWriteFailureStopsOnlyTheLog()
    {
        const QString file = path("limited.csv");
        auto w = window();
        auto *additions = new panel::Additions(w.get());
        QString error;
        QVERIFY2(additions->startLog(file, &error), qPrintable(error));
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit limit = before;
        limit.rlim_cur = rlim_t(QFileInfo(file).size() + 1500);
        setrlimit(RLIMIT_FSIZE, &limit);
        w->OpenPort->click();
        QTRY_VERIFY(!additions->logging());
        setrlimit(RLIMIT_FSIZE, &before);
        const QString note = QStringLiteral("the readings log stopped: ") + file +
                             QStringLiteral(": File too large");
        QTRY_COMPARE(w->VALUE_Text->toolTip(), note); // shown with the reading
        QCOMPARE(w->VALUE_Text->text(), QStringLiteral("321"));
        const int commands = int(sim->commands().size());
        QTRY_VERIFY(sim->commands().size() >= commands + 10); // polling goes on
        QVERIFY(w->refresh_inputs->isActive());
        QCOMPARE(w->VALUE_Text->toolTip(), note);
    }
};

QTEST_MAIN(TestReadingsLog)
#include "test_readingslog.moc"
