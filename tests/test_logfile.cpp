// The readings log through a scripted control, on every platform (Windows under Wine too): the
// rows against what the control was handed, the file's text, appending, a file that cannot be
// opened.
#include "bench.h"
#include "logsupport.h"
#include "options.h"
#include "readingslog.h"
#include "support.h"
#include "tarn_simple.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using panel::ReadingsLog;

class TestLogFile : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void csvFields_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << "no reply from the board"
                               << "no reply from the board";
        QTest::newRow("comma") << "COM3: error 87: a, b"
                               << "\"COM3: error 87: a, b\"";
        QTest::newRow("quote") << "say \"hi\""
                               << "\"say \"\"hi\"\"\"";
        QTest::newRow("line end") << "two\nlines"
                                  << "\"two\nlines\"";
        QTest::newRow("empty") << ""
                               << "";
    }
    void csvFields()
    {
        QFETCH(QString, text);
        QFETCH(QString, field);
        QCOMPARE(ReadingsLog::csvField(text), field);
        QCOMPARE(csvRecords(field + u'\n'), QList<QStringList>{{text}}); // read back whole
    }

    void timeIsLocalIsoWithOffset()
    {
        static const QRegularExpression iso(
            QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d$)"));
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const qint64 ms : {now, now - now % 1000, now - now % 1000 + 999}) {
            const QString text = ReadingsLog::localTime(ms);
            QVERIFY2(iso.match(text).hasMatch(), qPrintable(text));
            QCOMPARE(QDateTime::fromString(text, Qt::ISODateWithMs).toMSecsSinceEpoch(), ms);
        }
    }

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
        QTest::newRow("twice") << QStringList{"--trend", "--trend"} << "--trend given twice"
                               << ""
                               << "" << false << false;
        QTest::newRow("value to a switch")
            << QStringList{"--reopen=yes"} << "--reopen takes no value"
            << ""
            << "" << false << false;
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
        QTest::newRow("a Qt option that wants a value, last")
            << QStringList{"--trend", "-style"} << "unknown option: -style"
            << ""
            << "" << false << false;
    }
    void options()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, error);
        args.prepend(QStringLiteral("tarn-usbio"));
        const panel::Options o = panel::parseOptions(args);
        QCOMPARE(o.error, error);
        QTEST(o.log, "log");
        QTEST(o.port, "port");
        QTEST(o.trend, "trend");
        QTEST(o.reopen, "reopen");
    }

    // Every write the control was handed has its row, in order: the outputs-on at the open,
    // each tick's read command and output command; the readings as shown.
    void rowsEqualWhatWasWritten()
    {
        const QString file = dir.filePath(QStringLiteral("scripted.csv"));
        {
            QFile old(file);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("# an earlier run\n");
        }
        auto fake = std::make_unique<ScriptedControl>();
        ScriptedControl *serial = fake.get();
        serial->ports = {QStringLiteral("COM3")};
        serial->always = ("ADC0:" + QByteArray::number(512) + '\r').leftJustified(14, '.');
        TARN_Simple w(std::move(fake));
        auto *bench = new panel::Bench(&w);
        QString error;
        QVERIFY2(bench->startLog(file, &error), qPrintable(error));
        w.OpenPort->click();
        QTRY_VERIFY(serial->writes.size() >= 11);
        serial->always.clear(); // silent: "X", no output command
        QTRY_COMPARE(w.VALUE_Text->text(), QStringLiteral("X"));
        w.close();
        QVERIFY(!w.refresh_inputs->isActive());
        delete bench; // the log closed, every row written

        QFile raw(file);
        QVERIFY(raw.open(QIODevice::ReadOnly));
        QCOMPARE(raw.readLine(), QByteArray("# an earlier run\n")); // appended to
        const LogFile log = readLog(file);
        QVERIFY(log.wholeLines);
        QCOMPARE(log.header, QString::fromLatin1(ReadingsLog::kHeader).split(u','));
        QVERIFY(log.comments.value(1).startsWith(QStringLiteral("tarn-usbio ")));
        QCOMPARE(log.comments.value(2), QStringLiteral("port: COM3 (port 1)"));
        QList<QByteArray> written;
        for (const QByteArray &w8 : serial->writes)
            written << w8.chopped(1); // the carriage return
        QCOMPARE(commandsOf(log.rows), written);
        for (const QStringList &row : log.rows) {
            QCOMPARE(row.value(3), QStringLiteral("COM3"));
            if (row.value(2) == u"read")
                QVERIFY(row.value(5) == u"512" ||
                        (row.value(5).isEmpty() && row.value(6) == u"no reply from the board"));
        }
        QCOMPARE(log.rows.first().mid(2, 2), QStringList({"open", "COM3"}));
        QCOMPARE(log.rows.first().mid(7), QStringList({"9", "1"}));
        QCOMPARE(log.rows.last().mid(2, 1), QStringList({"close"}));
    }

    void fileThatCannotBeOpened()
    {
        TARN_Simple w(std::make_unique<ScriptedControl>());
        auto *bench = new panel::Bench(&w);
        QString error;
        QVERIFY(!bench->startLog(dir.path(), &error)); // a folder
        QVERIFY2(error.startsWith(dir.path() + QStringLiteral(": ")), qPrintable(error));
        QVERIFY(!bench->logging());
        QCOMPARE(w.observer(), nullptr);
    }
};

QTEST_MAIN(TestLogFile)
#include "test_logfile.moc"
