// The polling tick and the short-reply box, through the real window and a scripted control.
#include "additions.h"
#include "logsupport.h"
#include "numbers.h"
#include "random.h"
#include "support.h"
#include "tarn_simple.h"

#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QThread>
#include <QTimer>

static const QString kGone = QStringLiteral("the port is gone (board unplugged?)");

// Builds a full 14-byte reply: 1023 gives "ADC0:1023" and a carriage return, 10 bytes, then four
// dots. The padding matters, because a shorter reply opens the message box and would hold up a
// test that does not expect one.
static QByteArray reply(int value)
{
    return ("ADC0:" + QByteArray::number(value) + '\r').leftJustified(14, '.');
}

class TestPanel : public QObject
{
    Q_OBJECT

    ScriptedControl *serial = nullptr;
    std::unique_ptr<TARN_Simple> w;
    QList<float> draws;
    // Counts the draws. A tick that reaches its output command takes two, so 0 shows that it
    // stopped before that.
    int drawn = 0;

    // Runs `act` once a message box is open, from inside its event loop.
    void whenBoxOpens(std::function<void(QMessageBox *)> act)
    {
        // The watch goes with the window, not under its own slot: `act` may wait (QTRY), and a
        // wait deletes what was left for deletion.
        auto *watch = new QTimer(w.get());
        connect(watch, &QTimer::timeout, w.get(), [watch, act] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                watch->stop();
                const auto run = act;
                run(box);
            }
        });
        watch->start(5);
    }
    static int openBoxes()
    {
        int open = 0;
        for (QWidget *top : QApplication::topLevelWidgets())
            open += qobject_cast<QMessageBox *>(top) && top->isVisible();
        return open;
    }

private slots:
    // Qt Test calls this before each data row as well as each plain test, so no state carries over
    // between rows.
    void init()
    {
        auto fake = std::make_unique<ScriptedControl>();
        serial = fake.get();
        // The port starts out open, so a tick can be called without pressing OPEN first.
        serial->open = true;
        serial->number = 1;
        w = std::make_unique<TARN_Simple>(std::move(fake));
        draws.clear();
        drawn = 0;
        w->Rnd = [this] {
            ++drawn;
            return draws.isEmpty() ? 0.25f : draws.takeFirst();
        };
    }
    // Destroying the window destroys the control too; serial then points at nothing valid until
    // the next init().
    void cleanup() { w.reset(); }

    // The channel is the leading number of the text, rounded half to even and limited to 0 to 255.
    // Text without a number selects channel 0 rather than failing.
    void channel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("command"); // empty: nothing is sent
        QTest::newRow("empty") << "" << QByteArray("adc_get  0\r");
        QTest::newRow("letter first") << "a7" << QByteArray("adc_get  0\r");
        QTest::newRow("blanks before") << "  7" << QByteArray("adc_get  7\r");
        QTest::newRow("letter after") << "7x" << QByteArray("adc_get  7\r");
        QTest::newRow("2.5 to even") << "2.5" << QByteArray("adc_get  2\r");
        QTest::newRow("3.5 to even") << "3.5" << QByteArray("adc_get  4\r");
        QTest::newRow("-0.4 rounds to 0") << "-0.4" << QByteArray("adc_get  0\r");
        QTest::newRow("12, past the label's range") << "12" << QByteArray("adc_get  12\r");
        QTest::newRow("255") << "255" << QByteArray("adc_get  255\r");
        QTest::newRow("plus sign") << "+3" << QByteArray("adc_get  3\r");
        QTest::newRow("tab before") << "\t5" << QByteArray("adc_get  5\r");
        QTest::newRow("no exponent") << "1e9" << QByteArray("adc_get  1\r");
        QTest::newRow("control characters") << "\x01\x02" << QByteArray("adc_get  0\r");
        QTest::newRow("non-ASCII letters")
            << QString::fromUtf8("\u00e8\u4e2d") << QByteArray("adc_get  0\r");
        QTest::newRow("10,000 characters") << QString(10000, u'x') << QByteArray("adc_get  0\r");
        // The digits overflow to infinity, which does not fit a byte, so this row fails while
        // 10,000 letters read as channel 0.
        QTest::newRow("10,000 digits") << QString(10000, u'9') << QByteArray();
        QTest::newRow("256") << "256" << QByteArray();
        QTest::newRow("-1") << "-1" << QByteArray();
        // The tie rounds to 256, one past the top of a byte.
        QTest::newRow("255.5") << "255.5" << QByteArray();
    }
    void channel()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, command);
        serial->always = reply(7);
        w->refresh_inputs->start();
        w->InputID->setText(text);
        w->refresh_inputs_Timer();
        if (command.isEmpty()) {
            // A bad channel is the operator's to correct, so unlike a port failure it leaves the
            // timer running. Nothing is sent, not even the output command.
            QVERIFY(serial->writes.isEmpty());
            QCOMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
            QVERIFY(w->VALUE_Text->toolTip().startsWith(QStringLiteral("channel: ")));
            QVERIFY(w->refresh_inputs->isActive()); // correcting the box resumes the readings
            QCOMPARE(drawn, 0);
        } else {
            // One read command and one output command make a whole tick.
            QCOMPARE(serial->writes.size(), 2);
            QCOMPARE(serial->writes[0], command);
            QCOMPARE(w->VALUE_Text->text(), QStringLiteral("7"));
        }
    }

    void lineAndLevel_data()
    {
        QTest::addColumn<float>("first");
        QTest::addColumn<float>("second");
        QTest::addColumn<QByteArray>("command");
        QTest::newRow("0.3 and 0.7") << 0.3f << 0.7f << QByteArray("bit_set 2 1\r");
        QTest::newRow("0.0625: a half, to line 0")
            << 0.0625f << 0.1f << QByteArray("bit_set 0 0\r");
        // 1.5 and 7.5 go up to 2 and 8, while the 0.5 of the row before goes down to 0: ties take
        // the even neighbour.
        QTest::newRow("0.1875: 1.5, to line 2") << 0.1875f << 0.9f << QByteArray("bit_set 2 1\r");
        QTest::newRow("0.9375: 7.5, to line 8") << 0.9375f << 0.2f << QByteArray("bit_set 8 0\r");
        QTest::newRow("second of exactly 0.5 gives 0")
            << 0.5f << 0.5f << QByteArray("bit_set 4 0\r");
        QTest::newRow("just above 0.5 gives 1") << 0.0f << 0.50001f << QByteArray("bit_set 0 1\r");
        // This is the largest float below 1; times 8 it is just under 8 and rounds up, so there
        // are nine possible lines, 0 to 8.
        QTest::newRow("largest draw: line 8") << 0.99999994f << 0.0f << QByteArray("bit_set 8 0\r");
    }
    void lineAndLevel()
    {
        QFETCH(float, first);
        QFETCH(float, second);
        QFETCH(QByteArray, command);
        serial->always = reply(3);
        draws = {first, second};
        w->refresh_inputs_Timer();
        QCOMPARE(serial->writes, QList<QByteArray>({"adc_get  0\r", command}));
        QCOMPARE(drawn, 2);
    }

    void realDraws()
    {
        Random random;
        bool lineSeen[9] = {};
        for (int i = 0; i < 200000; ++i) {
            const float first = random(), second = random();
            QVERIFY(first >= 0.0f && first < 1.0f && second >= 0.0f && second < 1.0f);
            const int line = common::toByte(first * 8.0);
            QVERIFY(line <= 8);
            lineSeen[line] = true;
        }
        for (bool seen : lineSeen)
            QVERIFY(seen);
        Random again, fresh;
        QCOMPARE(again(), fresh()); // never seeded: every run draws the same sequence
    }

    void readingShown_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("shown");
        QTest::newRow("zero") << 0 << "0";
        QTest::newRow("negative, no blank") << -12 << "-12";
        QTest::newRow("four digits") << 1023 << "1023";
    }
    void readingShown()
    {
        QFETCH(int, value);
        QFETCH(QString, shown);
        serial->always = reply(value);
        // The earlier failure is set by hand to show that a good reading replaces the "X" and
        // clears its tooltip too.
        w->VALUE_Text->setText(QStringLiteral("X"));
        w->VALUE_Text->setToolTip(QStringLiteral("earlier failure"));
        w->refresh_inputs_Timer();
        QCOMPARE(w->VALUE_Text->text(), shown);
        QCOMPARE(w->VALUE_Text->toolTip(), QString());
    }

    void busyMarkShowsZeroAndStillWrites()
    {
        // With the mark set, the tick skips the exchange and shows 0, but still sends its output
        // command and clears the mark. The next tick can then read normally.
        w->Occupato = -1;
        w->refresh_inputs_Timer();
        QCOMPARE(w->VALUE_Text->text(), QStringLiteral("0"));
        QCOMPARE(serial->writes, QList<QByteArray>{"bit_set 2 0\r"});
        QCOMPARE(drawn, 2);
        QCOMPARE(w->Occupato, qint16(0));
    }

    void noReadingShowsXAndPollingGoesOn_data()
    {
        QTest::addColumn<QByteArray>("always");
        QTest::addColumn<QString>("cause");
        QTest::newRow("silent") << QByteArray() << "no reply from the board";
        // Swapping the colon for a blank keeps the 14 bytes, so the failure is the absent value
        // and not a short reply, which would open the box.
        QTest::newRow("no value field")
            << reply(5).replace(':', ' ') << "no value in the board's replies";
    }
    void noReadingShowsXAndPollingGoesOn()
    {
        QFETCH(QByteArray, always);
        QFETCH(QString, cause);
        serial->always = always;
        w->refresh_inputs->start();
        w->refresh_inputs_Timer();
        QCOMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
        QCOMPARE(w->VALUE_Text->toolTip(), cause);
        // The number of read commands is left open; what counts is that no output command is among
        // them.
        for (const QByteArray &write : serial->writes)
            QVERIFY(write.startsWith("adc_get")); // no output command
        QCOMPARE(drawn, 0);
        QVERIFY(w->refresh_inputs->isActive());
        // A mark left set would make the next tick show 0 instead of trying a read.
        QCOMPARE(w->Occupato, qint16(0));
    }

    void comSelTooltipListsKnownNumbers_data()
    {
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QString>("tooltip");
        // Port N is entry N-1 of the list, and an empty entry is a number without a port. Those
        // left out do not shift the others, so COM5 stays 5.
        QTest::newRow("numbers without a port left out")
            << QStringList{"", "", "COM3", "", "COM5"} << "3 = COM3\n5 = COM5";
        QTest::newRow("none at all") << QStringList{} << "no serial port found";
        QTest::newRow("only numbers without a port")
            << QStringList{"", ""} << "no serial port found";
    }
    void comSelTooltipListsKnownNumbers()
    {
        QFETCH(QStringList, ports);
        QFETCH(QString, tooltip);
        serial->ports = ports;
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), QPoint(2, 2));
        QCoreApplication::sendEvent(w->ComSel, &help);
        QCOMPARE(w->ComSel->toolTip(), tooltip);
    }

    // Counting writes within one tick, the first is the read command and the second the output
    // command.
    void portFailureStopsPolling_data()
    {
        QTest::addColumn<int>("failingWrite");
        QTest::newRow("read command") << 1;
        QTest::newRow("output command") << 2;
    }
    void portFailureStopsPolling()
    {
        QFETCH(int, failingWrite);
        serial->always = reply(5);
        serial->failOnWrite = failingWrite;
        w->refresh_inputs->start();
        w->refresh_inputs_Timer();
        // In the second row the reading of 5 had already succeeded, yet the failed output command
        // must still leave "X".
        QCOMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
        QCOMPARE(w->VALUE_Text->toolTip(), QStringLiteral("write failed"));
        QVERIFY(!w->refresh_inputs->isActive());
        // A failed write closes the port as well as stopping the timer, which is why the next OPEN
        // reads ComSel again instead of just resending its command.
        QVERIFY(!serial->open);
        QCOMPARE(w->Occupato, qint16(0));

        // The next OPEN starts afresh: ComSel read, port opened, polling again.
        serial->failOnWrite = 0;
        w->ComSel->setText(QStringLiteral("2"));
        w->OpenPort->click();
        QVERIFY(serial->open);
        QCOMPARE(serial->number, qint16(2));
        QVERIFY(w->refresh_inputs->isActive());
    }

    void shortReplyBox_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("reading");
        // A short reply opens the box but is still parsed: the 5 is shown once the box is closed.
        QTest::newRow("7 bytes with a value") << QByteArray("ADC0:5\r") << "5";
        QTest::newRow("markup shown as text") << QByteArray("<b>x</b>") << "X";
        QTest::newRow("control characters kept") << QByteArray("\x01\x1b[2J\n") << "X";
    }
    void shortReplyBox()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, reading);
        // Each inner list answers one read command, so this scripts a single exchange.
        serial->replies = {{reply}};
        QString text, title;
        Qt::TextFormat format{};
        QMessageBox::Icon icon{};
        QMessageBox::StandardButtons buttons;
        Qt::WindowModality modality{};
        // The box exists just while the tick below is blocked, so its properties are copied out
        // here and compared after the tick returns. Capturing locals by reference works because
        // that call outlasts the box.
        whenBoxOpens([&](QMessageBox *box) {
            text = box->text();
            format = box->textFormat();
            title = box->windowTitle();
            icon = box->icon();
            buttons = box->standardButtons();
            modality = box->windowModality();
            // Closing the box is what lets the tick return.
            box->button(QMessageBox::Ok)->click();
        });
        w->refresh_inputs_Timer();
        QCOMPARE(text,
                 QStringLiteral("Error: - ") + QString::fromLatin1(reply) + QStringLiteral(" -"));
        // Plain text has to be set explicitly: Qt's automatic detection would render the
        // "<b>x</b>" row as bold.
        QCOMPARE(format, Qt::PlainText);
        QCOMPARE(title, QGuiApplication::applicationDisplayName());
        QCOMPARE(icon, QMessageBox::NoIcon);
        QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(modality, Qt::ApplicationModal);
        QCOMPARE(w->VALUE_Text->text(), reading);
    }

    // Four ticks overlap: the outer one waits in its box while three more run inside it. They show
    // 0, 42 and 8 in turn, and the outer one shows its own 5 last, after the box closes.
    void nestedTicksWhileBoxIsOpen()
    {
        // outer: short with a value; second nested: whole exchange; third: short again
        serial->replies = {{"ADC0:5\r"}, {reply(42)}, {"ADC0:8\r"}};
        QStringList shown;
        int boxesDuringThird = 0;
        whenBoxOpens([&](QMessageBox *box) {
            w->refresh_inputs_Timer(); // finds the mark set: 0, no exchange
            shown << w->VALUE_Text->text();
            w->refresh_inputs_Timer(); // a whole exchange of its own
            shown << w->VALUE_Text->text();
            w->refresh_inputs_Timer(); // short too, but no second box
            boxesDuringThird = openBoxes();
            shown << w->VALUE_Text->text();
            box->button(QMessageBox::Ok)->click();
        });
        w->refresh_inputs_Timer();
        shown << w->VALUE_Text->text();
        QCOMPARE(shown, QStringList({"0", "42", "8", "5"}));
        QCOMPARE(boxesDuringThird, 1);
        QCOMPARE(serial->readCommands().size(), 3);
        // Three read commands, since the first nested tick made no exchange, plus four output
        // commands.
        QCOMPARE(serial->writes.size(), 3 + 4); // every tick sent its output command
        // The outer tick sends its output command just after the box closes, so it comes last.
        QCOMPARE(serial->writes.last().left(8), QByteArray("bit_set "));
        QCOMPARE(w->Occupato, qint16(0));
    }

    void timerTicksRunWhileBoxIsOpen()
    {
        serial->replies = {{"ADC0:5\r"}};
        // Just the first exchange is short; the later ones get a full reply, so the nested ticks
        // open no box of their own.
        serial->always = reply(9);
        bool closed = false;
        whenBoxOpens([&](QMessageBox *box) {
            // Ticks of the real timer re-enter while the box waits for the operator.
            QTRY_VERIFY(serial->readCommands().size() >= 3);
            box->button(QMessageBox::Ok)->click();
            closed = true;
        });
        w->OpenPort->click();
        // The lambda writes to a local, so the test waits here until the box has been dealt with.
        QTRY_VERIFY(closed);
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("9"));
        QVERIFY(w->refresh_inputs->isActive());
    }

    // A board that came back while the box is open (the bench's re-open restarts the timer)
    // is polled once a period, not by the box's timer and the restarted one both.
    void oneTickAPeriodWhenTheTimerRestartsUnderTheBox()
    {
        serial->replies = {{"ADC0:5\r"}};
        serial->always = reply(9);
        QElapsedTimer clock;
        qsizetype reads = 0;
        qint64 elapsed = 0;
        whenBoxOpens([&](QMessageBox *box) {
            const auto ok = qScopeGuard([box] { box->button(QMessageBox::Ok)->click(); });
            serial->open = false; // unplugged between two ticks
            serial->onLost(kGone);
            QVERIFY(!w->refresh_inputs->isActive());
            serial->open = true;
            w->refresh_inputs->start();
            clock.start();
            const qsizetype before = serial->readCommands().size();
            QTRY_VERIFY(serial->readCommands().size() >= before + 16);
            reads = serial->readCommands().size() - before;
            elapsed = clock.elapsed();
        });
        w->OpenPort->click();
        QTRY_VERIFY(reads > 0);
        // A machine that is slow only makes the ticks fewer; two timers make them twice as many.
        QVERIFY2(reads <= elapsed / 50 + 2,
                 qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(reads).arg(elapsed)));
    }

    // The log says what happened under the box as it happens: an unplug when it came, the
    // box's text in the row of the tick that showed it.
    void logUnderTheBox_data()
    {
        QTest::addColumn<bool>("unplug");
        QTest::addColumn<QString>("reading"); // the row of the tick that showed the box
        QTest::addColumn<QString>("cause");   // a line end in it kept on the row's one line
        QTest::newRow("OK pressed") << false << "5"
                                    << "Error: - ADC0:5;  -";
        // After the box its tick sends its output command to a port that is gone.
        QTest::newRow("unplugged meanwhile") << true << ""
                                             << "Error: - ADC0:5;  -; port not open";
    }
    void logUnderTheBox()
    {
        QFETCH(bool, unplug);
        QFETCH(QString, reading);
        QFETCH(QString, cause);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("box.csv"));
        auto *additions = new panel::Additions(w.get());
        QString error;
        QVERIFY2(additions->startLog(file, &error), qPrintable(error));
        serial->replies = {{"ADC0:5\r"}};
        serial->always = reply(9);
        bool closed = false;
        whenBoxOpens([&](QMessageBox *box) {
            const auto ok = qScopeGuard([box] { box->button(QMessageBox::Ok)->click(); });
            QTRY_VERIFY(serial->readCommands().size() >= 3); // ticks under the box
            if (unplug) {
                serial->open = false;
                serial->onLost(kGone);
                // in the file now, not once the box is gone
                const auto lastEvent = [&] {
                    const QList<QStringList> rows = readLog(file).rows;
                    return rows.isEmpty() ? QString() : rows.last().value(2);
                };
                QTRY_COMPARE(lastEvent(), QStringLiteral("close"));
            }
            closed = true;
        });
        w->OpenPort->click();
        QTRY_VERIFY(closed); // the tick that showed the box has ended by then
        w->close();
        delete additions;

        const LogFile log = readLog(file);
        QStringList events;
        for (const QStringList &row : log.rows)
            events << row.value(2);
        QCOMPARE(events.first(), QStringLiteral("open"));
        QCOMPARE(log.rows[1].value(5), QStringLiteral("0")); // the first nested call's
        QCOMPARE(log.rows[1].value(6), QString());
        QCOMPARE(log.rows[2].value(5), QStringLiteral("9"));
        // The unplug logged once, before the row of the tick that showed the box.
        const qsizetype close = events.indexOf(QStringLiteral("close"));
        QCOMPARE(events.mid(close),
                 unplug ? QStringList({"close", "read"}) : QStringList({"close"})); // the window's
        const QStringList &boxRow = log.rows[unplug ? close + 1 : close - 1];
        QCOMPARE(boxRow.value(5), reading);
        QCOMPARE(boxRow.value(6), cause);
    }

    void missedPeriodsAreNotMadeUp()
    {
        // The first three ticks are held 150 ms each (nine periods missed), then the board is
        // quick again: a timer that made missed periods up would now fire a burst of ticks.
        struct SlowThenQuick : ScriptedControl
        {
            QElapsedTimer clock;
            QList<qint64> ticks; // when each read command went out
            int slow = 3;
            // Notes the time of each read command, then passes every text on so that the usual
            // recording still happens.
            void output(const QByteArray &text) override
            {
                if (text.startsWith("adc_get"))
                    ticks << clock.elapsed();
                ScriptedControl::output(text);
            }
            bool waitForInput(QDeadlineTimer) override
            {
                // The first three waits sleep 150 ms; after that the wait returns at once. It
                // reports no input either way, so the board stays silent.
                if (slow > 0 && slow--)
                    QThread::msleep(150);
                return false;
            }
        };
        auto fake = std::make_unique<SlowThenQuick>();
        SlowThenQuick *board = fake.get();
        board->open = true;
        board->clock.start();
        TARN_Simple window(std::move(fake));
        window.refresh_inputs->start();
        // 200 ms of quick ticks: on time, at most 5 (one late tick on a loaded machine lets
        // the next come early, back on the timer's grid); made up, the nine missed come too.
        QTRY_VERIFY(board->ticks.size() > 3 && board->ticks.last() >= board->ticks[3] + 200);
        window.refresh_inputs->stop();
        // Indexes 0 to 2 are the held ticks, so index 3 is the first quick one. The wait above
        // checks the size before using this index.
        const qint64 quickFrom = board->ticks[3]; // the first tick after the slow ones
        // The window is half-open: at a 50 ms period ticks fall at 0, 50, 100 and 150 ms, four in
        // all, and the limit of 5 allows one more.
        const auto within = std::count_if(board->ticks.begin(), board->ticks.end(), [&](qint64 t) {
            return t >= quickFrom && t < quickFrom + 200;
        });
        QVERIFY2(within <= 5, qPrintable(QString::number(within))); // not nine at once
    }

    void openWhilePollingKeepsThePhase()
    {
        // OPEN pressed every 10 ms for 300 ms: a timer restarted by each press would never
        // come due, and no read would go out until the presses stop.
        serial->always = reply(1);
        w->OpenPort->click();
        QTRY_VERIFY(!serial->readCommands().isEmpty());
        const qsizetype readsBefore = serial->readCommands().size();
        // Starts at 1 for the press that began the polling, since its command is counted below
        // too.
        int presses = 1;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 300) {
            // Taken just before the press: a restarted timer would jump back to its full period
            // and exceed this.
            const int due = w->refresh_inputs->remainingTime();
            w->OpenPort->click();
            ++presses;
            QVERIFY(w->refresh_inputs->remainingTime() <= due); // not pushed back
            QTest::qWait(10);
        }
        // Six periods would allow six reads, but two are enough to show that the timer came due
        // during the presses, even on a slow machine.
        QVERIFY(serial->readCommands().size() >= readsBefore + 2); // six periods passed
        QCOMPARE(serial->writes.count(QByteArray("bit_set 9 1\r")), presses);
    }

    void noTickAfterClose()
    {
        serial->always = reply(1);
        w->OpenPort->click();
        // A read must have gone out first, or silence after closing would prove nothing.
        QTRY_VERIFY(!serial->readCommands().isEmpty());
        w->close();
        const qsizetype writes = serial->writes.size();
        // More than two 50 ms periods, long enough for a timer still running to write again.
        QTest::qWait(120);
        QCOMPARE(serial->writes.size(), writes);
        QVERIFY(!serial->open);
    }
};

QTEST_MAIN(TestPanel)
#include "test_panel.moc"
