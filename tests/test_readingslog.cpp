// The readings log, against the simulator on a pseudo-terminal: rows equal to what crossed the
// wire, the unplug's close row, no written row lost to a kill, a file that cannot be written,
// and the command line. The file's text and the options: test_logfile.
#include "bench.h"
#include "boardsim.h"
#include "logsupport.h"
#include "readingslog.h"
#include "serialcontrol.h"
#include "support.h"
#include "tarn_simple.h"

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <sys/resource.h>

using panel::ReadingsLog;

static const QStringList kHeader = QString::fromLatin1(ReadingsLog::kHeader).split(u',');

class TestReadingsLog : public QObject
{
    Q_OBJECT

    PortTree tree;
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
        auto w = window();
        auto *bench = new panel::Bench(w.get());
        QString error;
        QVERIFY2(bench->startLog(file, &error), qPrintable(error));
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
    }

    void unplugEndsWithACloseRow()
    {
        const QString file = path("unplug.csv");
        auto w = window();
        auto *bench = new panel::Bench(w.get());
        QString error;
        QVERIFY2(bench->startLog(file, &error), qPrintable(error));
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
        child.start(QStringLiteral(LOGCHILD), {tree.root(), file});
        QVERIFY(child.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(sim->commands().size() >= 41, 8000);
        ::kill(pid_t(child.processId()), SIGKILL);
        {
            StallWatchdog::LongWait wait(5000);
            QVERIFY(child.waitForFinished(5000));
        }
        const QList<QByteArray> wire = sim->commands();
        const LogFile log = readLog(file);
        QVERIFY(log.wholeLines); // one write a row: none is cut
        const QList<QByteArray> logged = commandsOf(log.rows);
        // Every tick but the one the kill cut short, if any.
        QCOMPARE(logged, wire.mid(0, logged.size()));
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
        auto *bench = new panel::Bench(w.get());
        QString error;
        QVERIFY(!bench->startLog(file, &error));
        QCOMPARE(error, file + QStringLiteral(": ") + words);
        QVERIFY(!bench->logging());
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
        for (const char *option : {"--log FILE", "--trend", "--port NAME", "--reopen", "--help"})
            QVERIFY2(text.contains(option), option);
    }

    // A write that fails once the log runs (the file may grow no further, as on a full disk):
    // the recording stops, the reading's tooltip says so, and polling goes on.
    void laterWriteFailureStopsOnlyTheLog()
    {
        const QString file = path("limited.csv");
        auto w = window();
        auto *bench = new panel::Bench(w.get());
        QString error;
        QVERIFY2(bench->startLog(file, &error), qPrintable(error));
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending us
        rlimit before{};
        getrlimit(RLIMIT_FSIZE, &before);
        rlimit limit = before;
        limit.rlim_cur = rlim_t(QFileInfo(file).size() + 1500);
        setrlimit(RLIMIT_FSIZE, &limit);
        w->OpenPort->click();
        QTRY_VERIFY(!bench->logging());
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
