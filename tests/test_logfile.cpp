// The readings log through a scripted control, on every platform (Windows under Wine too): the
// rows against what the control was handed, the file's text, appending, a file that cannot be
// opened.
#include "additions.h"
#include "logsupport.h"
#include "options.h"
#include "readingslog.h"
#include "support.h"
#include "tarn_simple.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <ctime>

using panel::ReadingsLog;

// Qt Test calls the private slots in turn, and a slot with a _data partner runs once for each row
// that partner adds. The first groups check ReadingsLog's static text functions and
// panel::parseOptions by value alone, comparing exact strings. The file tests write into dir, one
// temporary folder shared by the whole object, so their file names must stay distinct. The last
// two build a TARN_Simple window over a ScriptedControl and attach panel::Additions, which
// connects the window to the log.
class TestLogFile : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // A text is quoted only where it holds a comma, a quote or a line end; other text passes
    // unchanged.
    void csvFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << "no reply from the board"
                               << "no reply from the board";
        QTest::newRow("comma") << "COM3: error 87: a, b"
                               << "\"COM3: error 87: a, b\"";
        // The quotes inside are doubled and a pair is put around the whole, so the 8 characters of
        // the text become 12.
        QTest::newRow("quote") << "say \"hi\""
                               << "\"say \"\"hi\"\"\"";
        QTest::newRow("line end") << "two\nlines"
                                  << "\"two\nlines\"";
        // An empty text gives an empty field without quotes, so an unused column is just two
        // commas side by side.
        QTest::newRow("empty") << ""
                               << "";
    }
    void csvFields()
    {
        QFETCH(QString, text);
        QFETCH(QString, field);
        QCOMPARE(ReadingsLog::csvField(text), field);
        // The line end closes the record for csvRecords. One record with one field must come back,
        // which also holds for the quoted text with a line end inside it.
        QCOMPARE(csvRecords(field + u'\n'), QList<QStringList>{{text}}); // read back whole
    }

    // Checks the shape of the text first and then its meaning, in whatever zone the machine is set
    // to.
    void timeIsLocalIsoWithOffset()
    {
        // The offset has to be a sign and digits even in UTC: a closing Z would not match.
        static const QRegularExpression iso(
            QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The current moment, then the first and last millisecond of that same second. A time
        // ending in 250 ms also gives 000 and 999, which shows that leading zeros are kept and
        // that nothing rounds up into the next second.
        for (const qint64 ms : {now, now - now % 1000, now - now % 1000 + 999}) {
            const QString text = ReadingsLog::localTime(ms);
            QVERIFY2(iso.match(text).hasMatch(), qPrintable(text));
            // A well-formed text could still name another instant, for instance with an offset
            // that does not fit its clock time. Parsing it must return the exact milliseconds that
            // went in.
            QCOMPARE(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch(), ms);
        }
    }

    // The offset's sign and minutes, east, west and half an hour off; the zone's rules are asked
    // again each second, so each zone has a second of its own.
    void timeInZones_data()
    {
        // A POSIX TZ value counts its offset westward, so its sign is the reverse of the ISO one:
        // CET-1 is shown as +01:00 and EST5 as -05:00.
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        const qint64 noon = 1782907200250; // 2026-07-01T12:00:00.250Z
        QTest::newRow("UTC") << QByteArray("UTC0") << noon << "2026-07-01T12:00:00.250+00:00";
        QTest::newRow("east") << QByteArray("CET-1") << noon + 1000
                              << "2026-07-01T13:00:01.250+01:00";
        QTest::newRow("west") << QByteArray("EST5") << noon + 2000
                              << "2026-07-01T07:00:02.250-05:00";
        QTest::newRow("half an hour east")
            << QByteArray("IST-5:30") << noon + 3000 << "2026-07-01T17:30:03.250+05:30";
        // Hours and minutes are taken off together: 12:00 less 3:30 is 08:30.
        QTest::newRow("half an hour west")
            << QByteArray("NST3:30") << noon + 4000 << "2026-07-01T08:30:04.250-03:30";
        // The hour part is zero here, so the minus cannot come from printing a negative hour
        // number; it has to be worked out from the whole offset.
        QTest::newRow("under an hour west")
            << QByteArray("XST0:30") << noon + 5000 << "2026-07-01T11:30:05.250-00:30";
        // 250 ms and 6749 ms make 6999, so this is second 6 with 999 ms. It must not become
        // 17:30:07, and no other row uses second 6.
        QTest::newRow("the last millisecond of a second")
            << QByteArray("IST-5:30") << noon + 6749 << "2026-07-01T17:30:06.999+05:30";
    }
    // Sets the process's zone for the length of two conversions and puts the old one back before
    // anything is compared.
    void timeInZones()
    {
#ifndef Q_OS_UNIX
        QSKIP("the zone is chosen through TZ on Unix");
#else
        QFETCH(QByteArray, zone);
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        // Kept apart from the value, because an unset TZ means the system's zone while an empty
        // one does not, and the bytes alone would not tell which to restore.
        const bool had = qEnvironmentVariableIsSet("TZ");
        const QByteArray before = qgetenv("TZ");
        qputenv("TZ", zone);
        // Changing the environment is not enough by itself: tzset makes the C library take up the
        // new zone.
        tzset();
        const QString shown = ReadingsLog::localTime(ms);
        const qint64 back = QDateTime::fromString(shown, Qt::ISODateWithMs).toMSecsSinceEpoch();
        // Restoring comes before the comparisons because a failed QCOMPARE returns from the
        // function at once, and later tests would then run in this row's zone.
        if (had)
            qputenv("TZ", before);
        else
            qunsetenv("TZ");
        tzset();
        QCOMPARE(shown, text);
        QCOMPARE(back, ms);
#endif
    }

    // A row's fields after its time: elapsed_ms in milliseconds of the monotonic clock (the
    // wall clock's time is set far from it), every field on the row's one line.
    void rowFields_data()
    {
        // The expected fields are in the order elapsed_ms, event, port, channel, reading, cause,
        // line, level. A line of -1 stands for no output command and leaves the last two empty.
        QTest::addColumn<int>("event");
        QTest::addColumn<qint64>("elapsedNs");
        QTest::addColumn<QString>("reading");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("fields");
        const int read = int(ReadingsLog::Event::Read);
        // 1234567890 ns is 1234.56789 ms, and the part below a millisecond is dropped: 1234.
        QTest::newRow("a read") << read << Q_INT64_C(1234567890) << "512"
                                << "" << 3 << "1234,read,COM3,0,512,,3,1";
        // One nanosecond short of a millisecond still gives 0, so the value is cut and not
        // rounded.
        QTest::newRow("under a millisecond") << read << Q_INT64_C(999999) << "7"
                                             << "" << -1 << "0,read,COM3,0,7,,,";
        // A day in nanoseconds is far beyond 32 bits, so the subtraction and the division have to
        // be done in 64.
        QTest::newRow("a day on") << read << Q_INT64_C(86400000000000) << "7"
                                  << "" << -1 << "86400000,read,COM3,0,7,,,";
        QTest::newRow("an open") << int(ReadingsLog::Event::Open) << Q_INT64_C(0) << ""
                                 << "" << 9 << "0,open,COM3,0,,,9,1";
        // The line end inside the cause becomes a semicolon and a blank. Quoting it would be valid
        // CSV but would spread the row over two lines.
        QTest::newRow("a cause of two lines")
            << read << Q_INT64_C(50000000) << ""
            << "no reply from the board\nre-open: waiting for the same board to return" << -1
            << "50,read,COM3,0,,no reply from the board; re-open: waiting for the same board to "
               "return,,";
        // The carriage return and line feed count as one line end and give one semicolon, not two.
        // The comma stays in the text, so this field is quoted as well.
        QTest::newRow("a comma and a Windows line end")
            << int(ReadingsLog::Event::Close) << Q_INT64_C(0) << ""
            << "COM3: error 87: a, b\r\nsecond" << -1
            << "0,close,COM3,0,,\"COM3: error 87: a, b; second\",,";
    }
    void rowFields()
    {
        QFETCH(int, event);
        QFETCH(qint64, elapsedNs);
        QFETCH(QString, reading);
        QFETCH(QString, cause);
        QFETCH(int, line);
        QFETCH(QString, fields);
        // The start is not zero, so a row that printed steadyNs without subtracting it would be
        // 5000 ms too high.
        const qint64 startNs = Q_INT64_C(5000000000);
        ReadingsLog::Row row;
        row.event = ReadingsLog::Event(event);
        row.wallMs = 1782907200250;
        row.steadyNs = startNs + elapsedNs;
        row.port = QStringLiteral("COM3");
        row.channel = QStringLiteral("0");
        row.reading = reading;
        row.cause = cause;
        row.line = line;
        // Line and level are present together or absent together; the rows with a line expect
        // level 1 after it.
        row.level = line >= 0 ? 1 : -1;
        const QByteArray text = ReadingsLog::format(row, startNs);
        // Exactly one line feed, and the next check puts it at the end, so none can be hiding
        // inside a field.
        QCOMPARE(text.count('\n'), 1);
        QVERIFY(text.endsWith('\n'));
        // The time holds no comma, so cutting after the first one removes just that field. It
        // depends on the machine's zone and is left out of the comparison.
        QCOMPARE(QString::fromUtf8(text.mid(text.indexOf(',') + 1).chopped(1)), fields);
    }

    // A run appended to a file starts on a line of its own and adds the header row only where
    // the file's table does not start with it: the file stays one table.
    void appendedRun_data()
    {
        // Each row is the content of the file before the run. What varies is whether its last line
        // is finished and whether the log's header row is already in it.
        const QByteArray header = QByteArray(ReadingsLog::kHeader) + '\n';
        const QByteArray row = "2026-12-25T15:04:05.123+01:00,12,read,COM3,0,5,,,\n";
        QTest::addColumn<QByteArray>("before");
        QTest::newRow("a new file") << QByteArray();
        // The header is not the first line here: a comment stands before it, and comments must be
        // passed over when looking for it.
        QTest::newRow("an earlier run") << "# tarn-usbio 1.0\n" + header + "# port: COM3\n" + row;
        // The first 40 bytes of the row end at "12,read,CO" with no line end, so the new run must
        // first finish that line.
        QTest::newRow("a row a full disk cut") << header + row + row.left(40);
        // The header line ends in a carriage return here and must still be recognised, or a second
        // header would be added.
        QTest::newRow("Windows line ends") << QByteArray(header + row).replace("\n", "\r\n");
        // The first row is not the log's header, so the header is added after the foreign rows,
        // which stay as they are.
        QTest::newRow("another program's table") << QByteArray("a,b\n1,2\n");
        QTest::newRow("a text without a line end") << QByteArray("notes");
    }
    void appendedRun()
    {
        QFETCH(QByteArray, before);
        // The row's name becomes the file's name, which gives each row a file of its own in the
        // shared folder.
        const QString file = dir.filePath(QStringLiteral("%1.csv").arg(QTest::currentDataTag()));
        // For the empty case no file is made at all, so open has to create it.
        if (!before.isEmpty()) {
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // The block ends right after this, and the QFile's destructor flushes and closes the
            // file before the log opens it.
            old.write(before);
        }
        {
            ReadingsLog log;
            QString error;
            QVERIFY2(log.open(file, {QStringLiteral("tarn-usbio test")}, &error),
                     qPrintable(error));
            log.describe({QStringLiteral("port: COM3 (port 1)")});
            // Only port, channel and reading are filled in below. Cause, line and level keep their
            // defaults, which must come out as three empty fields.
            ReadingsLog::Row row = ReadingsLog::now(ReadingsLog::Event::Read);
            row.port = QStringLiteral("COM3");
            row.channel = QStringLiteral("0");
            row.reading = QStringLiteral("512");
            log.add(row);
        } // closed: every row written

        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        const QByteArray text = raw.readAll();
        // Appending must leave the earlier bytes exactly as they were, Windows line ends and a cut
        // row included.
        QVERIFY(text.startsWith(before));
        // True for the cut row and for "notes": the added text must then begin with a line end,
        // and otherwise must not, or a blank line would appear.
        const bool cut = !before.isEmpty() && !before.endsWith('\n');
        QVERIFY2(text.mid(before.size())
                     .startsWith((cut ? "\n" : "") + QByteArray("# tarn-usbio test\n")),
                 text.constData());
        int headers = 0;
        // Trimming takes off a carriage return, so a header with Windows line ends counts too. The
        // total must be 1 whether the header was there before or was added now.
        for (const QByteArray &line : text.split('\n'))
            headers += line.trimmed() == ReadingsLog::kHeader;
        QCOMPARE(headers, 1);
        QVERIFY(text.endsWith("COM3,0,512,,,\n"));
        const LogFile log = readLogText(text);
        // An earlier run may have left comments of its own, so only the last two are compared: the
        // one given to open, then the one given to describe.
        QCOMPARE(log.comments.mid(log.comments.size() - 2),
                 QStringList({"tarn-usbio test", "port: COM3 (port 1)"}));
    }

    // An empty error means the arguments are accepted. In the rows with an error the other columns
    // hold their defaults, even where a valid option came before the bad one.
    void options_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("trend");
        QTest::addColumn<bool>("reopen");
        QTest::newRow("none") << QStringList() << ""
                              << ""
                              << "" << false << false;
        QTest::newRow("all") << QStringList{"--log",  "a.csv", "--trend",
                                            "--port", "COM3",  "--reopen"}
                             << ""
                             << "a.csv"
                             << "COM3" << true << true;
        QTest::newRow("values after =") << QStringList{"--log=b.csv", "--port=serial:A1"} << ""
                                        << "b.csv"
                                        << "serial:A1" << false << false;
        QTest::newRow("unknown") << QStringList{"--logs", "x"} << "unknown option: --logs"
                                 << ""
                                 << "" << false << false;
        QTest::newRow("a lone word") << QStringList{"x.csv"} << "unknown option: x.csv"
                                     << ""
                                     << "" << false << false;
        QTest::newRow("no value") << QStringList{"--log"} << "--log needs a value"
                                  << ""
                                  << "" << false << false;
        QTest::newRow("empty value") << QStringList{"--port="} << "--port: the value is empty"
                                     << ""
                                     << "" << false << false;
        QTest::newRow("serial: alone")
            << QStringList{"--port", "serial:"} << "--port serial: needs a serial number after it"
            << ""
            << "" << false << false;
        // The first --trend is valid by itself, yet trend is expected false: an error discards
        // what was read up to then.
        QTest::newRow("twice") << QStringList{"--trend", "--trend"} << "--trend given twice"
                               << ""
                               << "" << false << false;
        QTest::newRow("value to a switch")
            << QStringList{"--reopen=yes"} << "--reopen takes no value"
            << ""
            << "" << false << false;
        // The two spellings, with a blank and with an equals sign, count as the same option.
        QTest::newRow("--log twice")
            << QStringList{"--log", "a.csv", "--log=b.csv"} << "--log given twice"
            << ""
            << "" << false << false;
        // Qt's own, and the values they take, are left to Qt whatever they look like.
        QTest::newRow("Qt's options passed over")
            << QStringList{"-platform", "--trend",          "--style=fusion", "-reverse", "--log",
                           "a.csv",     "-qwindowgeometry", "10x10",          "-style",   "windows"}
            << ""
            << "a.csv"
            << "" << false << false;
        // With nothing after it, -style cannot be passed over as an option with its value, so it
        // is reported like any unknown word.
        QTest::newRow("a Qt option that wants a value, last")
            << QStringList{"--trend", "-style"} << "unknown option: -style"
            << ""
            << "" << false << false;
    }
    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        // parseOptions expects the program's name first, as in main's arguments. Without it the
        // first option would stand in that place.
        args.prepend(QStringLiteral("tarn-usbio"));
        const panel::Options o = panel::parseOptions(args);
        QCOMPARE(o.error, error);
        QTEST(o.log, "log");
        QTEST(o.port, "port");
        QTEST(o.trend, "trend");
        QTEST(o.reopen, "reopen");
    }

    // The channel is expected back as the text that was typed, not as a number.
    void headlessOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("channel");
        QTest::newRow("a port number") << QStringList{"--headless", "--port", "2"} << ""
                                       << "";
        // The leading blank and the trailing letter are accepted and kept, so the text can be
        // handled later just as if typed in the window.
        QTest::newRow("a channel as the box takes it")
            << QStringList{"--headless", "--port", "1", "--channel", " 7x"} << ""
            << " 7x";
        QTest::newRow("2.5 to even")
            << QStringList{"--headless", "--port", "1", "--channel=2.5"} << ""
            << "2.5";
        // The range is checked while parsing, so 256 is refused before any port is opened.
        QTest::newRow("channel 256") << QStringList{"--headless", "--port", "1", "--channel", "256"}
                                     << "--channel: 256 is out of range"
                                     << "";
        QTest::newRow("no --port") << QStringList{"--headless"} << "--headless needs --port"
                                   << "";
        QTest::newRow("--trend") << QStringList{"--headless", "--port", "1", "--trend"}
                                 << "--trend needs a window: not with --headless"
                                 << "";
        QTest::newRow("a channel for the window")
            << QStringList{"--channel", "3"}
            << "--channel goes with --headless or --read (the window has its box)"
            << "";
    }
    void headlessOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        args.prepend(QStringLiteral("tarn-usbio"));
        const panel::Options o = panel::parseOptions(args);
        QCOMPARE(o.error, error);
        // Headless is expected just in the rows without an error; a refused command line leaves it
        // false even when --headless was given.
        QCOMPARE(o.headless, error.isEmpty());
        QTEST(o.channel, "channel");
    }

    // --trend-range and --limits: LO:HI, whole numbers a reading can be; a range LO below HI,
    // limits LO not above HI (a single value passes alone).
    void rangeAndLimitOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("range"); // "LO:HI" as parsed; empty: none
        QTest::addColumn<QString>("limits");
        QTest::newRow("a range") << QStringList{"--trend", "--trend-range", "-100:900"} << ""
                                 << "-100:900"
                                 << "";
        QTest::newRow("limits") << QStringList{"--limits=10:20"} << ""
                                << ""
                                << "10:20";
        // Equal ends are allowed for limits, while the same form is refused for a trend range
        // further down, since a range needs some height.
        QTest::newRow("limits of one value") << QStringList{"--limits", "7:7"} << ""
                                             << ""
                                             << "7:7";
        // Values that begin with a minus are taken as values and not as options, and both ends of
        // the 16-bit range are still allowed.
        QTest::newRow("both, negative")
            << QStringList{"--limits", "-20:-10", "--trend-range", "-32768:32767"} << ""
            << "-32768:32767"
            << "-20:-10";
        QTest::newRow("limits the wrong way round")
            << QStringList{"--limits", "5:1"} << "--limits 5:1: LO is above HI"
            << ""
            << "";
        QTest::newRow("limits no numbers")
            << QStringList{"--limits", "a:b"}
            << "--limits a:b: LO:HI needs two whole numbers from -32768 to 32767"
            << ""
            << "";
        // A missing number is an error and is not read as 0.
        QTest::newRow("a limit missing")
            << QStringList{"--limits", ":5"}
            << "--limits :5: LO:HI needs two whole numbers from -32768 to 32767"
            << ""
            << "";
        QTest::newRow("one number") << QStringList{"--limits", "5"}
                                    << "--limits 5: LO:HI needs two whole numbers from -32768 to "
                                       "32767"
                                    << ""
                                    << "";
        QTest::newRow("no value") << QStringList{"--limits"} << "--limits needs a value"
                                  << ""
                                  << "";
        QTest::newRow("beyond a reading") << QStringList{"--limits", "0:40000"}
                                          << "--limits 0:40000: LO:HI needs two whole numbers "
                                             "from -32768 to 32767"
                                          << ""
                                          << "";
        QTest::newRow("a range of one value")
            << QStringList{"--trend-range", "5:5"} << "--trend-range 5:5: LO must be below HI"
            << ""
            << "";
        QTest::newRow("a range with three") << QStringList{"--trend-range", "1:2:3"}
                                            << "--trend-range 1:2:3: LO:HI needs two whole numbers"
                                            << ""
                                            << "";
        QTest::newRow("a range without a window")
            << QStringList{"--headless", "--port", "1", "--trend-range", "0:9"}
            << "--trend-range needs a window: not with --headless"
            << ""
            << "";
    }
    void rangeAndLimitOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        args.prepend(QStringLiteral("tarn-usbio"));
        const panel::Options o = panel::parseOptions(args);
        QCOMPARE(o.error, error);
        // Both results are optional, so each is written back as LO:HI, or as an empty text when
        // absent. One string column then covers the presence and both numbers.
        QTEST(o.trendRange
                  ? QStringLiteral("%1:%2").arg(o.trendRange->first).arg(o.trendRange->second)
                  : QString(),
              "range");
        QTEST(o.limits ? QStringLiteral("%1:%2").arg(o.limits->lo).arg(o.limits->hi) : QString(),
              "limits");
    }

    // --read is a mode of its own that needs exactly one source, a panel's socket or a port; the
    // rows cover neither, both, and options that do not go with it.
    void controlOptions_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("read");
        const QString alone =
            QStringLiteral("--read takes --control PATH or --port NAME [--channel N] alone");
        const QString oneOf =
            QStringLiteral("--read needs --control PATH or --port NAME (one of them)");
        QTest::newRow("the window's socket") << QStringList{"--control", "s"} << ""
                                             << "s" << false;
        QTest::newRow("headless") << QStringList{"--headless", "--port", "1", "--control=s"} << ""
                                  << "s" << false;
        QTest::newRow("read from a panel") << QStringList{"--read", "--control", "s"} << ""
                                           << "s" << true;
        QTest::newRow("read a board")
            << QStringList{"--read", "--port", "1", "--channel", "3"} << ""
            << "" << true;
        QTest::newRow("read nothing") << QStringList{"--read"} << oneOf << "" << false;
        // Giving both sources gets the same message as giving none.
        QTest::newRow("read both")
            << QStringList{"--read", "--port", "1", "--control", "s"} << oneOf << "" << false;
        // A channel is refused here because the reading comes from the panel, which uses the
        // channel it already has.
        QTest::newRow("read with a channel of the panel's")
            << QStringList{"--read", "--control", "s", "--channel", "3"}
            << "--channel goes with --port: the panel at --control reads its own channel"
            << "" << false;
        QTest::newRow("read headless")
            << QStringList{"--read", "--headless", "--port", "1"} << alone << "" << false;
        QTest::newRow("read with a log")
            << QStringList{"--read", "--port", "1", "--log", "-"} << alone << "" << false;
        QTest::newRow("read with a value")
            << QStringList{"--read=1", "--port", "1"} << "--read takes no value"
            << "" << false;
        QTest::newRow("no path") << QStringList{"--control"} << "--control needs a value"
                                 << "" << false;
    }
    void controlOptions()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        args.prepend(QStringLiteral("tarn-usbio"));
        const panel::Options o = panel::parseOptions(args);
        QCOMPARE(o.error, error);
        QTEST(o.control, "control");
        QTEST(o.read, "read");
    }

    // Every write the control was handed has its row, in order: the outputs-on at the open,
    // each tick's read command and output command; the readings as shown.
    void rowsEqualWhatWasWritten()
    {
        // The file exists before the log starts, so the run is also checked as an appended one.
        const QString file = dir.filePath(QStringLiteral("scripted.csv"));
        {
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("# an earlier run\n");
        }
        // The window takes over the control below, which leaves fake empty, so a plain pointer is
        // kept first. It stays usable because w lives to the end of the function.
        auto fake = std::make_unique<ScriptedControl>();
        ScriptedControl *serial = fake.get();
        serial->ports = {QStringLiteral("COM3")};
        // "ADC0:512" and its carriage return are 9 bytes; five dots fill the reply up to 14.
        serial->always = ("ADC0:" + QByteArray::number(512) + '\r').leftJustified(14, '.');
        TARN_Simple w(std::move(fake));
        auto *additions = new panel::Additions(&w);
        QString error;
        // The log has to start before the port is opened, or the write made at the open would have
        // no row.
        QVERIFY2(additions->startLog(file, &error), qPrintable(error));
        w.OpenPort->click();
        // One write at the open and two for each tick: eleven writes are five full ticks.
        QTRY_VERIFY(serial->writes.size() >= 11);
        serial->always.clear(); // silent: "X", no output command
        QTRY_COMPARE(w.VALUE_Text->text(), QStringLiteral("X"));
        w.close();
        // With the timer stopped no further write can reach the control after the log is closed,
        // so the two lists below cover the same span.
        QVERIFY(!w.refresh_inputs->isActive());
        delete additions; // the log closed, every row written

        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QCOMPARE(raw.readLine(), QByteArray("# an earlier run\n")); // appended to
        const LogFile log = readLog(file);
        QVERIFY(log.wholeLines);
        QCOMPARE(log.header, QString::fromLatin1(ReadingsLog::kHeader).split(u','));
        // Comment 0 is the earlier run's, so this run's begin at 1. value() gives an empty text
        // for a missing entry, and the check then fails instead of reading past the end.
        QVERIFY(log.comments.value(1).startsWith(QStringLiteral("tarn-usbio ")));
        QCOMPARE(log.comments.value(3), QStringLiteral("port: COM3 (port 1)"));
        QList<QByteArray> written;
        for (const QByteArray &w8 : serial->writes)
            written << w8.chopped(1); // the carriage return
        // Comparing whole lists checks content, count and order at once: a lost, doubled or
        // swapped command would show.
        QCOMPARE(commandsOf(log.rows), written);
        for (const QStringList &row : log.rows) {
            QCOMPARE(row.value(3), QStringLiteral("COM3"));
            // Ticks before the control fell silent show 512; the ones after it have an empty
            // reading and say why in the cause column.
            if (row.value(2) == u"read")
                QVERIFY(row.value(5) == u"512" ||
                        (row.value(5).isEmpty() && row.value(6) == u"no reply from the board"));
        }
        QCOMPARE(log.rows.first().mid(2, 2), QStringList({"open", "COM3"}));
        // Taking everything from column 7 on also shows that the row ends after line and level.
        QCOMPARE(log.rows.first().mid(7), QStringList({"9", "1"}));
        QCOMPARE(log.rows.last().mid(2, 1), QStringList({"close"}));
    }

    // A start that fails must give a message and leave the window as if no log had been asked for.
    void fileThatCannotBeOpened()
    {
        TARN_Simple w(std::make_unique<ScriptedControl>());
        auto *additions = new panel::Additions(&w);
        QString error;
        // A folder exists but cannot be opened as a file for writing, which makes the failure
        // certain on each platform without changing permissions.
        QVERIFY(!additions->startLog(dir.path(), &error)); // a folder
        // The path as the system writes it (C:\... on Windows).
        QVERIFY2(error.startsWith(QDir::toNativeSeparators(dir.path()) + QStringLiteral(": ")),
                 qPrintable(error));
        QVERIFY(!additions->logging());
        // The observer is how the window would report to the log; after a failed start none may
        // remain set.
        QCOMPARE(w.observer(), nullptr);
    }
};

// Supplies main with a QApplication, which the widgets need. The moc file is included after it
// because the Q_OBJECT class is declared in this source and not in a header.
QTEST_MAIN(TestLogFile)
#include "test_logfile.moc"
