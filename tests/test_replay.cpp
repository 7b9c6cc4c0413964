// The simulator playing a readings log back: the log read, and its readings on the wire.
#include "board.h"
#include "readingslog.h"
#include "replay.h"
#include "serialcontrol.h"
#include "support.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

// Checks Replay in two ways: called directly as a parser, and inside the simulator program started
// as a process. The direct tests build a log from the byte strings below or have ReadingsLog write
// one, then ask for readings channel by channel; a refused log surfaces as a std::runtime_error
// whose text is compared. The process tests write a log to a temporary folder and pass its path
// with --replay, then either read the board through board::Leggi_Dato or expect the program to
// exit with the cause on its error output.
static const QByteArray header =
    "time,elapsed_ms,event,port,channel,reading,cause,output_line,output_level\n";
static const QByteArray comments = "# tarn-usbio 1.0\n# port: /dev/ttyACM0\n"
                                   "# board: 1209:c0de, serial TB-0001\n"
                                   "# began: 2026-12-25T15:04:05.123+01:00\n";

// A read row of the log: its time, the channel and reading, and its cause (quoted as given).
static QByteArray read(int channel, const QByteArray &reading, const QByteArray &cause = "")
{
    // Nine fields, as in the header, the last two empty. The cause goes in as it stands, so one
    // with a comma, quote or line break must come already quoted, or the field count changes.
    return "2026-12-25T15:04:05.173+01:00,50,read,/dev/ttyACM0," + QByteArray::number(channel) +
           ',' + reading + ',' + cause + ",,\n";
}

class TestReplay : public QObject
{
    Q_OBJECT
private slots:
    // Each case asks for channels in turn ("0 0 3") and expects their readings ("10 11 7",
    // "-" where the log has none), or the log fails with a cause.
    void parse_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<QString>("asked");
        QTest::addColumn<QString>("expected");
        // Channel 0 gives 10, 11, then 11 again once its rows run out; the row of channel 3
        // between them takes nothing from it. Channel 5 has no row at all, hence "-".
        QTest::newRow("each channel in order, the last one held")
            << comments + header + read(0, "10") + read(3, "7") + read(0, "11") << "0 0 0 3 3 5"
            << "10 11 11 7 7 -";
        // The quoted cause holds a comma, doubled quotes and a line break, so splitting at bare
        // commas or line ends would break this row in two. The 9999 row also has its output
        // columns filled and still counts as a reading.
        QTest::newRow("X ticks and other events passed over")
            << comments + header + "2026-12-25T15:04:05.123+01:00,0,open,/dev/ttyACM0,2,,,,\n" +
                   read(2, "-5") + read(2, "", "\"short reply, \"\"ADC2:\"\"\nthen nothing\"") +
                   "2026-12-25T15:04:05.300+01:00,177,read,/dev/ttyACM0,2,9999,,bit_set 1,1\n" +
                   "2026-12-25T15:04:06.000+01:00,877,close,/dev/ttyACM0,2,,the port is gone,,\n"
            << "2 2 2"
            << "-5 9999 9999";
        // The blank line, comments and second header are passed over, and the channel's readings
        // run on from one run into the next.
        QTest::newRow("an appended log: its own comments and header")
            << comments + header + read(1, "1") + "\n" + comments + header + read(1, "2") << "1 1 1"
            << "1 2 2";
        // The line ends are replaced in the comments and header too. The reading, -999, is the
        // lowest one accepted.
        QTest::newRow("Windows line ends")
            << QByteArray(comments + header + read(4, "-999")).replace("\n", "\r\n") << "4"
            << "-999";
        QTest::newRow("no header") << read(0, "1") << "0"
                                   << "log: line 1: not a readings log (no header row before it)";
        QTest::newRow("a reading the board cannot send")
            << header + read(0, "10000") << "0"
            << "log: line 2: reading 10000 is not one the board sends (-999 to 9999)";
        QTest::newRow("a reading not a whole number")
            << header + read(0, "1.5") << "0"
            << "log: line 2: reading 1.5 is not one the board sends (-999 to 9999)";
        // The first number past the highest channel, 255.
        QTest::newRow("no such channel") << comments + header + read(256, "1") << "0"
                                         << "log: line 6: channel 256 is not one of 0 to 255";
        // A row that lost its end (a full disk, a killed panel) is refused wherever it was cut:
        // what is left of it may look like a tick that showed "X", or like a smaller reading.
        const QByteArray row = "2026-12-25T15:04:05.173+01:00,50,read,/dev/ttyACM0,0,";
        QTest::newRow("a row cut before its channel")
            << header + "2026-12-25T15:04:05.173+01:00,50,read\n"
            << "0"
            << "log: line 2: 3 fields where the header has 9 (a row cut short?)";
        // Dropping the trailing comma leaves time, elapsed, event, port and channel: 5 fields. The
        // good row after it does not save the log.
        QTest::newRow("a row cut before its reading")
            << header + row.chopped(1) + "\n" + read(0, "5") << "0"
            << "log: line 2: 5 fields where the header has 9 (a row cut short?)";
        // The trailing comma opens a sixth, empty field, so by its reading alone this row would
        // pass for an X tick.
        QTest::newRow("a row cut at its reading")
            << header + read(0, "5") + row + "\n"
            << "0"
            << "log: line 3: 6 fields where the header has 9 (a row cut short?)";
        // 40 is what is left of 4000 and is itself in range, so the field count is what gives the
        // cut away.
        QTest::newRow("a row cut in its reading, a run appended")
            << header + read(0, "5") + row + "40\n" + comments + header + read(0, "4000") << "0 0"
            << "log: line 3: 6 fields where the header has 9 (a row cut short?)";
        QTest::newRow("the last row cut, no line end")
            << header + read(0, "5") + row + "12"
            << "0 0"
            << "log: line 3: 6 fields where the header has 9 (a row cut short?)";
        // The cut row brings 6 fields, 12 being the last, and the whole row after it 9 more: 15.
        QTest::newRow("two rows run together")
            << header + row + "12," + read(0, "5") << "0"
            << "log: line 2: 15 fields where the header has 9 (a row cut short?)";
        // The rows are well formed, but a log without a single reading is refused as an empty one
        // is.
        QTest::newRow("only X ticks") << header + read(0, "", "no reply from the board") << "0"
                                      << "log: no readings to play";
        QTest::newRow("empty") << QByteArray() << "0"
                               << "log: no readings to play";
    }

    void parse()
    {
        QFETCH(QByteArray, log);
        QFETCH(QString, asked);
        QFETCH(QString, expected);
        QStringList got;
        try {
            // If this throws, nothing has been added yet, so the error text alone is compared with
            // the expected column.
            Replay replay = Replay::parse(log, QStringLiteral("log"));
            for (const QString &channel : asked.split(u' ')) {
                const std::optional<int> value = replay.next(channel.toInt());
                got << (value ? QString::number(*value) : QStringLiteral("-"));
            }
        } catch (const std::runtime_error &e) {
            got << QString::fromStdString(e.what());
        }
        QCOMPARE(got.join(u' '), expected);
    }

    // A log as the panel writes it, in two runs appended to one file.
    void thePanelsOwnLog()
    {
        using panel::ReadingsLog;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("readings.csv"));
        const auto row = [](ReadingsLog::Event event, const char *channel, const char *reading,
                            const char *cause = "") {
            ReadingsLog::Row r = ReadingsLog::now(event);
            r.port = QStringLiteral("/dev/ttyACM0");
            r.channel = QLatin1String(channel);
            r.reading = QLatin1String(reading);
            r.cause = QLatin1String(cause);
            return r;
        };
        // Channel 0 should yield 12 and -7 from the first run, passing over the tick with the
        // two-line cause, then 44 from the second.
        const QList<QList<ReadingsLog::Row>> runs{
            {row(ReadingsLog::Event::Open, "0", ""), row(ReadingsLog::Event::Read, "0", "12"),
             row(ReadingsLog::Event::Read, "0", "", "short reply, \"ADC0:\"\nthen none"),
             row(ReadingsLog::Event::Read, "3", "9999"), row(ReadingsLog::Event::Read, "0", "-7"),
             row(ReadingsLog::Event::Close, "0", "", "the port is gone (board unplugged?)")},
            {row(ReadingsLog::Event::Open, "0", ""), row(ReadingsLog::Event::Read, "0", "44")}};
        // A new ReadingsLog for each run on the same path: the second open has to append, or the
        // readings of the first run would be lost.
        for (const QList<ReadingsLog::Row> &rows : runs) {
            ReadingsLog log;
            QString error;
            QVERIFY2(log.open(path, {"tarn-usbio 1.0", "board: USB 1209:c0de, serial \"TB\", x"},
                              &error),
                     qPrintable(error));
            for (const ReadingsLog::Row &r : rows)
                log.add(r);
            log.close();
        }
        Replay replay = Replay::load(path);
        QStringList got;
        // -1000 stands for no reading: it lies below the lowest valid one, -999, so it cannot be
        // mistaken for a value from the log.
        for (const int channel : {0, 0, 0, 0, 3, 3})
            got << QString::number(replay.next(channel).value_or(-1000));
        QCOMPARE(got.join(u' '), QStringLiteral("12 -7 44 44 9999 9999"));
    }

    // The program on a pseudo-terminal, read through the panel's exchange: channel 2 as the log
    // has it, channel 0 (not in the log) as --value sets it.
    void onTheWire()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("readings.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(comments + header + read(2, "512") + read(2, "", "no reply from the board") +
                   read(2, "-17") + read(2, "4000"));
        // Closed before the simulator starts, so that the buffered rows are in the file when the
        // other process reads it.
        file.close();

        PortTree tree;
        QProcess sim;
        sim.start(QStringLiteral(BOARDSIM),
                  {QStringLiteral("--link"), tree.dev(QStringLiteral("ttyACM0")),
                   QStringLiteral("--value"), QStringLiteral("0=321"), QStringLiteral("--replay"),
                   path});
        // The simulator's first line of output shows that it is up; opening the port before that
        // could find no board there.
        QVERIFY(sim.waitForReadyRead(5000));
        QVERIFY(sim.readLine().startsWith("board on /dev/pts/"));

        board::SerialControl serial(tree.root());
        serial.setCommPort(1);
        serial.setPortOpen(true);
        qint16 busy = 0;
        QStringList readings;
        // Channel 2 gives 512, skips the X tick, gives -17, then 4000 and holds it. Asking channel
        // 0 in between must not move channel 2 on.
        for (const quint8 channel : {2, 2, 0, 2, 2, 2}) {
            const auto reading =
                board::Leggi_Dato(serial, busy, channel, [](const QByteArray &) {});
            readings << (reading ? QString::number(*reading) : QStringLiteral("X"));
        }
        QCOMPARE(readings.join(u' '), QStringLiteral("512 -17 321 4000 4000 4000"));
        // The simulator takes commands on its standard input; quit must end it with exit code 0.
        sim.write("quit\n");
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitCode(), 0);
    }

    // A log that cannot be played ends the simulator with exit code 2 and a message that begins
    // with the log's path.
    void badLogs()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("bad.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(header + read(0, "x"));
        file.close();
        const QString missing = dir.filePath(QStringLiteral("none.csv"));
        // A pipe nobody writes to: opening it as a file would wait for a writer for ever.
        const QString fifo = dir.filePath(QStringLiteral("fifo.csv"));
        QVERIFY(::mkfifo(fifo.toLocal8Bit().constData(), 0600) == 0);
        // For the missing file just the path and colon are compared, whatever reason follows.
        // /dev/zero has no end, so reading it whole would not finish.
        for (const auto &[log, cause] :
             {std::pair{path, path + QStringLiteral(": line 2: reading x is not one")},
              std::pair{missing, missing + QStringLiteral(": ")},
              std::pair{QStringLiteral("/dev/zero"), QStringLiteral("/dev/zero: not a file")},
              std::pair{fifo, fifo + QStringLiteral(": not a file")}}) {
            QProcess sim;
            sim.start(QStringLiteral(BOARDSIM), {QStringLiteral("--replay"), log});
            // A simulator stuck on the pipe or on the endless device fails here after five seconds
            // instead of hanging the test.
            QVERIFY(sim.waitForFinished(5000));
            QCOMPARE(sim.exitCode(), 2);
            QVERIFY2(sim.readAllStandardError().startsWith(cause.toLocal8Bit()), qPrintable(cause));
        }
    }
};

QTEST_GUILESS_MAIN(TestReplay)
#include "test_replay.moc"
