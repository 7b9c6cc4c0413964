// OPEN and closing, through the real control on pseudo-terminals played by the simulator and
// found through the numbering (a folder of links).
#include "boardsim.h"
#include "serialcontrol.h"
#include "support.h"
#include "tarn_simple.h"

#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <functional>
#include <thread>

using board::SerialControl;

static const QByteArray kOutputsOn = "bit_set 9 1\r";

class TestOpen : public QObject
{
    Q_OBJECT

    PortTree tree;
    std::vector<std::unique_ptr<BoardSim>> boards; // port N is boards[N-1]

    std::unique_ptr<TARN_Simple> window(const QString &comSel)
    {
        auto w = std::make_unique<TARN_Simple>(std::make_unique<SerialControl>(tree.root()));
        w->ComSel->setText(comSel);
        return w;
    }
    // What each simulator has received, once `done` holds for that picture (at most 5 s) and
    // 30 ms more, so that bytes that should not be there show too. The test's thread runs no
    // event loop meanwhile, so no tick adds to the wire: what it waits for is what the panel
    // wrote before, on its way through the terminal to the simulator's thread.
    QList<QByteArray> wire(const std::function<bool(const QList<QByteArray> &)> &done = {})
    {
        const auto picture = [this] {
            QList<QByteArray> all;
            for (auto &b : boards)
                all << b->received();
            return all;
        };
        const QDeadlineTimer deadline(5000);
        while (done && !done(picture()) && !deadline.hasExpired())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return picture();
    }
    QList<QByteArray> wire(const QList<QByteArray> &expected)
    {
        return wire([&](const QList<QByteArray> &seen) { return seen == expected; });
    }

private slots:
    void initTestCase()
    {
        for (int i = 0; i < 4; ++i) {
            boards.push_back(std::make_unique<BoardSim>());
            tree.link(QStringLiteral("ttyACM%1").arg(i), boards.back()->slavePath());
        }
    }

    void openSendsOutputsOn()
    {
        auto w = window(QStringLiteral("1"));
        QVERIFY(wire()[0].isEmpty()); // nothing before OPEN
        w->OpenPort->click();
        QCOMPARE(w->serial->commPort(), qint16(1));
        QVERIFY(w->serial->portOpen());
        QVERIFY(w->refresh_inputs->isActive());
        QCOMPARE(wire({kOutputsOn, {}, {}, {}}), QList<QByteArray>({kOutputsOn, {}, {}, {}}));
        QCOMPARE(w->VALUE_Text->text(), QString());

        // Open already: ComSel is not read, nothing reopened, the command goes out again, after
        // the ticks of the running timer.
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("0"));
        w->ComSel->setText(QStringLiteral("40000"));
        w->OpenPort->click();
        QCOMPARE(w->serial->commPort(), qint16(1));
        QVERIFY(w->refresh_inputs->isActive());
        QCOMPARE(w->VALUE_Text->text(), QStringLiteral("0")); // "40000" was never read
        w->close(); // closes the port and sends nothing more
        QVERIFY(!w->serial->portOpen());
        QVERIFY(!w->refresh_inputs->isActive());

        // Nothing ran the event loop since that OPEN: its command is the last one out.
        const QByteArray sent = wire([](const QList<QByteArray> &seen) {
            return seen[0].endsWith(kOutputsOn) && seen[0].count(kOutputsOn) == 2;
        })[0];
        QVERIFY2(sent.startsWith(kOutputsOn), sent.constData());
        QVERIFY2(sent.endsWith(kOutputsOn), sent.constData());
        QCOMPARE(sent.count(kOutputsOn), 2);
        // between them whole ticks, a read command and an output command each
        static const QRegularExpression ticks(
            QStringLiteral("^(adc_get  0\rbit_set [0-8] [01]\r)+$"));
        const QByteArray between = sent.mid(kOutputsOn.size(), sent.size() - 2 * kOutputsOn.size());
        QVERIFY2(ticks.match(QString::fromLatin1(between)).hasMatch(), between.constData());
        boards[0] = std::make_unique<BoardSim>(); // a clean wire for the next test
        tree.link(QStringLiteral("ttyACM0"), boards[0]->slavePath());
    }

    void portChosenByNumber_data()
    {
        QTest::addColumn<QString>("comSel");
        QTest::addColumn<int>("port");
        QTest::newRow("blanks around") << " 3 " << 3;
        QTest::newRow("letter after") << "4x" << 4;
        QTest::newRow("2.5 to even") << "2.5" << 2;
        QTest::newRow("3.5 to even") << "3.5" << 4;
        QTest::newRow("plain") << "1" << 1;
        QTest::newRow("plus sign") << "+3" << 3;
        QTest::newRow("tab before digits") << "\t2" << 2;
        QTest::newRow("no exponent: 1e9 is 1") << "1e9" << 1;
        QTest::newRow("10,000 leading zeros") << QString(10000, u'0') + "4" << 4;
    }
    void portChosenByNumber()
    {
        QFETCH(QString, comSel);
        QFETCH(int, port);
        const QList<QByteArray> before = wire();
        auto w = window(comSel);
        w->OpenPort->click();
        QCOMPARE(w->serial->commPort(), qint16(port));
        QList<QByteArray> expected = before;
        expected[port - 1] += kOutputsOn;
        QCOMPARE(wire(expected), expected);
    }

    void failedOpen_data()
    {
        QTest::addColumn<QString>("comSel");
        QTest::addColumn<int>("commPort"); // afterwards
        QTest::addColumn<QString>("cause");
        QTest::newRow("past 16 bits") << "40000" << 0 << "port number: 40000 is out of range";
        QTest::newRow("below 16 bits") << "-40000" << 0 << "port number: -40000 is out of range";
        QTest::newRow("empty is port 0") << "" << 0 << "no serial port 0";
        QTest::newRow("COM3 is port 0") << "COM3" << 0 << "no serial port 0";
        QTest::newRow("negative") << "-1" << 0 << "no serial port -1";
        QTest::newRow("past the list") << "5" << 0 << "no serial port 5";
        QTest::newRow("10,000 letters") << QString(10000, u'x') << 0 << "no serial port 0";
        QTest::newRow("10,000 digits")
            << QString(10000, u'9') << 0 << "port number: inf is out of range";
        QTest::newRow("control characters") << "\x1b[2J" << 0 << "no serial port 0";
        QTest::newRow("non-ASCII letters")
            << QString::fromUtf8("\u00e8\u4e2d1") << 0 << "no serial port 0";
    }
    void failedOpen()
    {
        QFETCH(QString, comSel);
        QFETCH(int, commPort);
        QFETCH(QString, cause);
        const QList<QByteArray> before = wire();
        auto w = window(comSel);
        w->OpenPort->click();
        QCOMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
        QCOMPARE(w->VALUE_Text->toolTip(), cause);
        QCOMPARE(w->serial->commPort(), qint16(commPort));
        QVERIFY(!w->serial->portOpen());
        QVERIFY(!w->refresh_inputs->isActive());
        QCOMPARE(wire(), before);
    }

    void portHeldByAnotherProgram()
    {
        SerialControl other(tree.root());
        other.setCommPort(2);
        other.setPortOpen(true);
        const QList<QByteArray> before = wire();

        auto w = window(QStringLiteral("2"));
        w->OpenPort->click();
        QCOMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
        QCOMPARE(w->VALUE_Text->toolTip(),
                 tree.dev("ttyACM1") + ": port in use by another program");
        QCOMPARE(w->serial->commPort(), qint16(2)); // the number was taken, the opening failed
        QVERIFY(!w->serial->portOpen());
        QVERIFY(!w->refresh_inputs->isActive());
        QCOMPARE(wire(), before);

        // Once it is free, OPEN reads ComSel afresh and works; the "X" stays until a reading.
        other.setPortOpen(false);
        w->ComSel->setText(QStringLiteral("3"));
        w->OpenPort->click();
        QVERIFY(w->serial->portOpen());
        QCOMPARE(w->serial->commPort(), qint16(3));
        QVERIFY(w->refresh_inputs->isActive());
        QCOMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
        QList<QByteArray> expected = before;
        expected[2] += kOutputsOn;
        QCOMPARE(wire(expected), expected);
    }

    void failedOutputsOnKeepsPolling()
    {
        auto fake = std::make_unique<ScriptedControl>();
        fake->failOnWrite = 1;
        TARN_Simple w(std::move(fake));
        w.OpenPort->click();
        QCOMPARE(w.VALUE_Text->text(), QStringLiteral("X"));
        QCOMPARE(w.VALUE_Text->toolTip(), QStringLiteral("write failed"));
        QCOMPARE(w.serial->commPort(), qint16(1));
        QVERIFY(w.refresh_inputs->isActive());
    }

    void closeWithPortClosed()
    {
        const QList<QByteArray> before = wire();
        auto w = window(QStringLiteral("1"));
        w->show();
        w->close();
        QVERIFY(!w->serial->portOpen());
        QCOMPARE(wire(), before);
    }

    void comSelTooltipShowsNumbering()
    {
        auto w = window(QStringLiteral("1"));
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), QPoint(2, 2));
        QApplication::sendEvent(w->ComSel, &help);
        QStringList lines;
        for (int i = 0; i < 4; ++i)
            lines << QStringLiteral("%1 = %2").arg(i + 1).arg(
                tree.dev(QStringLiteral("ttyACM%1").arg(i)));
        QCOMPARE(w->ComSel->toolTip(), lines.join('\n'));

        PortTree empty;
        TARN_Simple none(std::make_unique<SerialControl>(empty.root()));
        QApplication::sendEvent(none.ComSel, &help);
        QCOMPARE(none.ComSel->toolTip(), QStringLiteral("no serial port found"));
    }
};

QTEST_MAIN(TestOpen)
#include "test_open.moc"
