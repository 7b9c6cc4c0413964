// Re-opening the same board and no other: boards of one kind on USB ports laid out in a sysfs
// tree of the test's own, played by simulators, and a board lost while still plugged in.
#include "additions.h"
#include "boardsim.h"
#include "boardtree.h"
#include "logsupport.h"
#include "serialcontrol.h"
#include "tarn_simple.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <fcntl.h>
#include <unistd.h>

static const QByteArray kOutputsOn = "bit_set 9 1";

// The real control, counting the looks at the port list: a re-open's wait makes one a look.
class LookCounting : public board::SerialControl
{
public:
    using SerialControl::SerialControl;
    QStringList portList() const override
    {
        ++looks;
        return SerialControl::portList();
    }
    mutable int looks = 0;
};

class TestReopen : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // Boards of one kind on USB, each "tty=SERIAL@PLACE" (the USB device's place, and ":N" for
    // its interface N); port 1, the first, is opened, unplugged, and a board plugged in as
    // `back`. Where the serial number is shared, only the board back at its place is the same
    // (or, where no place tells the ports apart, none is waited for: "refused: CAUSE"); a serial
    // number of its own is the board wherever it returns (unless two come back with it), and
    // never a path alone. `joins` is plugged in after OPEN, while the board is still there.
    void reopenOnlyThatBoard_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("joins");
        QTest::addColumn<QString>("back");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("clone boards: back at its place, renumbered")
            << "ttyACM0=DUP@1-1 ttyACM1=DUP@1-2"
            << ""
            << "ttyACM2=DUP@1-1"
            << "reopened";
        QTest::newRow("clone boards: one at another place") << "ttyACM0=DUP@1-1 ttyACM1=DUP@1-2"
                                                            << ""
                                                            << "ttyACM2=DUP@1-3"
                                                            << "waits";
        QTest::newRow("clone board plugged in after OPEN") << "ttyACM0=DUP@1-1"
                                                           << "ttyACM1=DUP@1-2"
                                                           << "ttyACM2=DUP@1-1"
                                                           << "reopened";
        QTest::newRow("a chip's two interfaces: that one back")
            << "ttyUSB0=DUP@1-1:0 ttyUSB1=DUP@1-1:1"
            << ""
            << "ttyUSB2=DUP@1-1:0"
            << "reopened";
        QTest::newRow("two ports on one interface")
            << "ttyUSB0=DUP@1-1:0 ttyUSB1=DUP@1-1:0"
            << ""
            << "ttyUSB2=DUP@1-1:0"
            << "refused: @ttyUSB1 has serial number DUP too, on the same USB interface 1-1:1.0";
        QTest::newRow("its own serial number: back elsewhere") << "ttyACM0=A1@1-1 ttyACM1=B2@1-2"
                                                               << ""
                                                               << "ttyACM2=A1@1-3"
                                                               << "reopened";
        QTest::newRow("its own serial number: two boards with it")
            << "ttyACM0=A1@1-1"
            << ""
            << "ttyACM1=A1@1-2 ttyACM2=A1@1-3"
            << "waits";
        QTest::newRow("its own serial number: another at its path") << "ttyACM0=A1@1-1"
                                                                    << ""
                                                                    << "ttyACM0=B2@1-1"
                                                                    << "waits";
    }
    void reopenOnlyThatBoard()
    {
        QFETCH(QString, layout);
        QFETCH(QString, joins);
        QFETCH(QString, back);
        QFETCH(QString, outcome);
        BoardTree usb;
        outcome.replace(u'@', usb.root() + QStringLiteral("/dev/"));
        std::vector<std::unique_ptr<BoardSim>> sims;
        const auto plug = [&](const QString &word, int value) {
            const QStringList parts = word.split(QRegularExpression(QStringLiteral("[=@:]")));
            sims.push_back(std::make_unique<BoardSim>());
            sims.back()->setValue(0, value);
            usb.usb(parts[0], parts[2], {"1209", "c0de", parts[1].toLatin1(), "TARN", "USB-IO"},
                    parts.value(3).toInt(), sims.back()->slavePath());
        };
        for (const QString &word : layout.split(u' '))
            plug(word, 100 * int(sims.size() + 1));
        const QString file = dir.filePath(QString::fromLatin1(QTest::currentDataTag()) + ".csv");
        auto control = std::make_unique<LookCounting>(usb.root());
        const LookCounting *looks = control.get();
        auto w = std::make_unique<TARN_Simple>(std::move(control));
        w->show();
        auto *additions = new panel::Additions(w.get(), usb.root());
        QString error;
        QVERIFY(additions->startLog(file, &error));
        additions->setReopen(true);
        w->OpenPort->click();
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("100"));
        if (!joins.isEmpty())
            plug(joins, 900);

        // The node is still there when the loss is seen: the kernel takes it a little later.
        const auto pull = [&](const QString &tty, BoardSim &sim) {
            usb.link(tty, QStringLiteral("/dev/null"));
            sim.hangUp();
            QTRY_VERIFY(!w->serial->portOpen());
            usb.unplug(tty);
        };
        pull(layout.section(u'=', 0, 0), *sims[0]);
        const QString tip = w->VALUE_Text->toolTip();
        if (outcome.startsWith(u"refused: ")) {
            QVERIFY(!additions->waitingForBoard());
            QVERIFY2(tip.endsWith(QStringLiteral("\nre-open: not waiting: ") + outcome.mid(9)),
                     qPrintable(tip));
        } else {
            QVERIFY(additions->waitingForBoard());
            QVERIFY2(tip.contains(QStringLiteral("re-open: waiting for the same board")),
                     qPrintable(tip));
            // Two looks at the ports, and no more: a look is made every half second, however
            // late its timer, never in a loop.
            const int before = looks->looks;
            QTRY_VERIFY(looks->looks >= before + 2);
            QVERIFY2(looks->looks <= before + 3, QByteArray::number(looks->looks - before));
            for (const QString &word : back.split(u' '))
                plug(word, 555);
            if (outcome == u"reopened") {
                QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("555"));
                QCOMPARE(sims.back()->commands().first(), kOutputsOn);
                // Gone again under its new number: the same wait.
                pull(back.section(u'=', 0, 0), *sims.back());
                QVERIFY2(additions->waitingForBoard(), qPrintable(w->VALUE_Text->toolTip()));
            } else {
                const int plugged = looks->looks;
                QTRY_VERIFY(looks->looks >= plugged + 2);
                QVERIFY(!w->serial->portOpen());
                QVERIFY(additions->waitingForBoard());
                QVERIFY(sims.back()->commands().isEmpty());
            }
        }
        for (size_t i = 1; i + (outcome == u"reopened" ? 1 : 0) < sims.size(); ++i)
            QVERIFY2(sims[i]->commands().isEmpty(), qPrintable(QString::number(i))); // not it
        w->close();
        w.reset();
        if (outcome.startsWith(u"refused: ")) {
            bool said = false;
            for (const QStringList &row : readLog(file).rows)
                said |= row.value(2) == u"close" &&
                        row.value(6).endsWith(QStringLiteral("re-open: not waiting: ") +
                                              outcome.mid(9));
            QVERIFY(said);
        }
    }

    // A port lost with the board still plugged in (it stopped reading) is not waited for: only
    // an unplug is, and the same board, still there, would be opened again at once.
    void boardThatTakesNoDataIsNotWaitedFor()
    {
        PortTree tree;
        BoardSim sim;
        sim.setValue(0, 100);
        tree.link(QStringLiteral("ttyACM0"), sim.slavePath());
        auto control = std::make_unique<LookCounting>(tree.root());
        const LookCounting *looks = control.get();
        auto w = std::make_unique<TARN_Simple>(std::move(control));
        w->show();
        auto *additions = new panel::Additions(w.get(), tree.root());
        additions->setReopen(true);
        // Opened before OPEN: the panel's exclusive mode then refuses a second open to anyone
        // but the real root (a user namespace's root, as under the ARM stage, is not).
        const int filler = ::open(sim.slavePath().toLocal8Bit().constData(),
                                  O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(filler >= 0);
        w->OpenPort->click();
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("100"));
        sim.setReading(false);
        // The kernel moves what was written on to the other side a little later: full only when
        // a pause made no room.
        for (bool wrote = true; wrote; QTest::qSleep(20)) {
            wrote = false;
            for (int size : {4096, 256, 16, 1}) {
                const QByteArray block(size, 'x');
                while (::write(filler, block.constData(), block.size()) > 0)
                    wrote = true;
            }
        }
        QTRY_VERIFY(!w->serial->portOpen());
        QVERIFY2(w->VALUE_Text->toolTip().endsWith(QStringLiteral(": the board takes no data")),
                 qPrintable(w->VALUE_Text->toolTip()));
        QVERIFY(!additions->waitingForBoard());
        const int before = looks->looks;
        QTest::qWait(1200); // two looks, had it waited
        QCOMPARE(looks->looks, before);
        QVERIFY(!w->serial->portOpen());
        ::close(filler);
    }
};

QTEST_MAIN(TestReopen)
#include "test_reopen.moc"
