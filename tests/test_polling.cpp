// The panel as a whole, polling the simulator on a pseudo-terminal.
#include "boardsim.h"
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

// Replies reach the window through the event loop, so the text checks use the QTRY_ macros, which
// keep events running until the value appears or time runs out.
class TestPolling : public QObject
{
    Q_OBJECT

private slots:
    void ticksEndToEnd()
    {
        BoardSim sim;
        sim.setValue(0, 100);
        sim.setValue(3, 333);
        PortTree tree;
        tree.link(QStringLiteral("ttyACM0"), sim.slavePath());
        TARN_Simple w(std::make_unique<board::SerialControl>(tree.root()));
        w.show();
        w.OpenPort->click();
        QTRY_COMPARE(w.VALUE_Text->text(), QStringLiteral("100"));
        // One opening command and three pairs of read and output make seven, so several polls on
        // channel 0 come before the switch.
        QTRY_VERIFY(sim.commands().size() >= 7);
        w.InputID->setText(QStringLiteral("3")); // typed between two ticks
        QTRY_COMPARE(w.VALUE_Text->text(), QStringLiteral("333"));
        QTest::qWait(120);
        w.close();
        QVERIFY(!w.serial->portOpen());

        // The last tick's read command reached the simulator before its reply left; its output
        // command may still be on its way, and must come whole.
        QTRY_COMPARE(sim.commands().size() % 2, 1);
        const QList<QByteArray> commands = sim.commands();
        QCOMPARE(commands.first(), QByteArray("bit_set 9 1"));
        static const QRegularExpression output(QStringLiteral("^bit_set [0-8] [01]$"));
        int switches = 0;
        // After the opening command, odd indexes hold reads and even ones outputs. The odd total
        // awaited above keeps i + 1 in range: with 7 commands i is 1, 3, 5 and the last index used
        // is 6.
        for (qsizetype i = 1; i < commands.size(); i += 2) {
            QVERIFY2(commands[i] == "adc_get  0" || commands[i] == "adc_get  3", commands[i]);
            QVERIFY2(output.match(QString::fromLatin1(commands[i + 1])).hasMatch(),
                     commands[i + 1]);
            // The first read has no earlier one to compare with, hence i > 1. Reads of 0, 0, 3, 3
            // count one switch; falling back to channel 0 later would count two.
            switches += i > 1 && commands[i] != commands[i - 2];
        }
        QCOMPARE(switches, 1);
        QCOMPARE(commands.last().left(8), QByteArray("bit_set ")); // nothing after the close
        QCOMPARE(sim.received(), commands.join('\r') + '\r');      // no line feeds, nothing else
    }

    void simulatorAsAProcess()
    {
        PortTree tree;
        QProcess board;
        board.start(QStringLiteral(BOARDSIM),
                    {QStringLiteral("--link"), tree.dev(QStringLiteral("ttyACM0")),
                     QStringLiteral("--value"), QStringLiteral("0=321")});
        // Waits for the simulator's first line before the window tries to open the port.
        QVERIFY(board.waitForReadyRead(5000));
        QVERIFY(board.readLine().startsWith("board on /dev/pts/"));

        TARN_Simple w(std::make_unique<board::SerialControl>(tree.root()));
        w.OpenPort->click();
        QTRY_COMPARE(w.VALUE_Text->text(), QStringLiteral("321"));
        board.write("value 0 -5\n");
        QTRY_COMPARE(w.VALUE_Text->text(), QStringLiteral("-5"));
        board.write("hangup\n");
        QTRY_COMPARE(w.VALUE_Text->text(), QStringLiteral("X"));
        // Not retried: by the time X shows, the timer must already be stopped and the port closed,
        // with no click or close from the test.
        QVERIFY(!w.refresh_inputs->isActive());
        QVERIFY(!w.serial->portOpen());
        board.write("quit\n");
        QVERIFY(board.waitForFinished(5000));
        QCOMPARE(board.exitCode(), 0);
        QVERIFY(!QFileInfo(tree.dev(QStringLiteral("ttyACM0"))).isSymLink()); // link removed
    }
};

// The window needs the application object and event loop that this main sets up.
QTEST_MAIN(TestPolling)
#include "test_polling.moc"
