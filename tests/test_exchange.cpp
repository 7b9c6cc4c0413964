// The reading exchange through the real control on a pseudo-terminal played by the simulator.
#include "board.h"
#include "boardsim.h"
#include "serialcontrol.h"
#include "support.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

using namespace board;

class TestExchange : public QObject
{
    Q_OBJECT

    std::unique_ptr<BoardSim> sim;
    PortTree tree;
    std::unique_ptr<SerialControl> serial;
    qint16 busy = 0;
    int boxes = 0;
    int lost = 0;

    std::optional<qint16> read(quint8 channel)
    {
        return Leggi_Dato(*serial, busy, channel, [this](const QByteArray &) { ++boxes; });
    }
    void open()
    {
        serial->setCommPort(1);
        serial->setPortOpen(true);
    }

private slots:
    void init()
    {
        sim = std::make_unique<BoardSim>();
        tree.link(QStringLiteral("ttyACM0"), sim->slavePath());
        serial = std::make_unique<SerialControl>(tree.root());
        serial->onLost = [this](const QString &) { ++lost; };
        busy = 0;
        boxes = 0;
        lost = 0;
    }

    void readCommandOnTheWire_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("0") << 0 << QByteArray("adc_get  0\r");
        QTest::newRow("5") << 5 << QByteArray("adc_get  5\r");
        QTest::newRow("12") << 12 << QByteArray("adc_get  12\r");
        QTest::newRow("255") << 255 << QByteArray("adc_get  255\r");
    }
    void readCommandOnTheWire()
    {
        QFETCH(int, channel);
        QFETCH(QByteArray, bytes);
        sim->setValue(channel, 700 + channel);
        open();
        QCOMPARE(read(quint8(channel)), std::optional<qint16>(700 + channel));
        QCOMPARE(sim->received(), bytes);
        QCOMPARE(busy, qint16(0));
    }

    void inputBeforeOpeningIsDiscarded()
    {
        const QByteArray stale = "stale bytes from before\r";
        sim->sendUnasked(stale);
        QTRY_COMPARE(sim->unread(), int(stale.size())); // waiting on the port before it opens
        sim->setValue(1, 33);
        open();
        QCOMPARE(read(1), std::optional<qint16>(33));
        QCOMPARE(sim->commands().size(), 1);
    }

    void bytesReadBetweenExchangesComeFirst()
    {
        // The event loop reads what comes between two exchanges; the next exchange's reply
        // begins with it, as nothing empties the receive side before a command.
        sim->setValue(0, 5);
        open();
        QCOMPARE(read(0), std::optional<qint16>(5));
        sim->sendUnasked("ADC0:9\r");
        QTRY_COMPARE(serial->inBufferCount(), qint16(7)); // taken in by Qt, in the loop
        QCOMPARE(read(0), std::optional<qint16>(9));
    }

    void waitEndsAtFourteenBytes()
    {
        sim->setMode(BoardSim::Mode::Silent);
        open();
        sim->sendUnasked("ADC0:5\r......", 10); // 13 bytes, then a pause
        sim->sendUnasked("..!", 80);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(read(0), std::optional<qint16>(5));
        QVERIFY(clock.elapsed() >= 70);
        QTest::qWait(30);
        QCOMPARE(serial->inBufferCount(), qint16(0)); // the read took all 16
        QCOMPARE(boxes, 0);
    }

    void trickledReply()
    {
        sim->setValue(2, 512);
        sim->setMode(BoardSim::Mode::Trickle, 3);
        open();
        QCOMPARE(read(2), std::optional<qint16>(512));
        QTest::qWait(20);
        QCOMPARE(serial->inBufferCount(), qint16(0));
    }

    void freshAttemptAfterNoValue()
    {
        sim->setValue(4, 99);
        sim->setMode(BoardSim::Mode::NoValue, 0, 1);
        open();
        QCOMPARE(read(4), std::optional<qint16>(99));
        QCOMPARE(sim->commands(), QList<QByteArray>({"adc_get  4", "adc_get  4"}));
    }

    void silentBoard()
    {
        sim->setMode(BoardSim::Mode::Silent);
        open();
        bool handled = false;
        QObject scope; // the pending event dies with this test, not after it
        QTimer::singleShot(0, &scope, [&] { handled = true; });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(read(0), std::nullopt);
        const qint64 elapsed = clock.elapsed();
        QVERIFY(!handled); // the wait handled no events
        QVERIFY2(elapsed >= kAttemptWaitMs - 5 && elapsed < 1000,
                 qPrintable(QString::number(elapsed)));
        QCOMPARE(sim->commands().size(), 1);
        QCOMPARE(busy, qint16(0));
        QVERIFY(serial->portOpen()); // silence is not a failure of the port
    }

    void floodOfUnaskedBytes()
    {
        // Exchanges back to back from the event loop, as fast as it runs them, while the board
        // floods: a read notice the loop took before an exchange emptied the buffer finds
        // nothing to read, and a healthy port must not be taken for a dead one.
        sim->setValue(0, 321);
        open();
        sim->flood(60000, 1500);
        int readings = 0;
        QStringList wrong;
        QTimer exchanges;
        connect(
            &exchanges, &QTimer::timeout, this,
            [&] {
                try {
                    const auto reading = read(0);
                    readings += reading.has_value();
                    if (reading && *reading != 321)
                        wrong << QString::number(*reading);
                } catch (const common::PortError &e) {
                    wrong << e.cause();
                    exchanges.stop();
                }
            },
            Qt::QueuedConnection); // as the window's ticks come
        exchanges.start(0);
        QTest::qWait(1500);
        exchanges.stop();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u' ')));
        QCOMPARE(lost, 0);
        QVERIFY(serial->portOpen());
        QTest::qWait(50);
        QCOMPARE(read(0), std::optional<qint16>(321)); // the flood is over
        qInfo("%d readings during the flood", readings);
    }

    void boardThatTakesNoData_data()
    {
        QTest::addColumn<int>("length");
        for (int length : {11, 12, 13, 20, 32})
            QTest::addRow("%d bytes", length) << length;
    }
    void boardThatTakesNoData()
    {
        // A board that stopped reading: its side of the line never drains, and the terminal's
        // output buffer is full before the command is written.
        QFETCH(int, length);
        const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
        const QByteArray slave = ptsname(master);
        const int filler = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(filler >= 0);
        tree.link(QStringLiteral("ttyACM0"), QString::fromLocal8Bit(slave));
        open();
        // The kernel moves what was written on to the other side's buffer a little later, so
        // the terminal is full only when a pause has made no room.
        for (bool wrote = true; wrote; QTest::qSleep(20)) {
            wrote = false;
            for (int size : {4096, 256, 16, 1}) {
                const QByteArray block(size, 'x');
                while (::write(filler, block.constData(), block.size()) > 0)
                    wrote = true;
                QCOMPARE(errno, EAGAIN);
            }
        }
        try {
            serial->output(QByteArray(length - 1, 'b') + '\r');
            QFAIL("the write went through");
        } catch (const common::PortError &e) {
            QCOMPARE(e.cause(), tree.dev(QStringLiteral("ttyACM0")) +
                                    QStringLiteral(": the board takes no data"));
        }
        QVERIFY(!serial->portOpen());
        QCOMPARE(lost, 0);
        ::close(filler);
        ::close(master);
    }

    void unplugDuringWait()
    {
        sim->setMode(BoardSim::Mode::Silent);
        const double reference = cpuShareWhileIdle(300);
        open();
        sim->hangUp(40);
        QVERIFY_THROWS_EXCEPTION(common::PortError, read(0));
        QCOMPARE(busy, qint16(0));
        QVERIFY(!serial->portOpen());
        const double idle = cpuShareWhileIdle(500);
        QVERIFY2(idle < idleBound(reference, 0.2), idleText(idle, reference));
        QCOMPARE(lost, 0); // reported once, to the caller
        QVERIFY_THROWS_EXCEPTION(common::PortError, serial->output("bit_set 1 1\r"));
    }

    void unplugWhileIdle()
    {
        const double reference = cpuShareWhileIdle(300);
        open();
        sim->hangUp();
        QTRY_COMPARE(lost, 1);
        QVERIFY(!serial->portOpen());
        const double idle = cpuShareWhileIdle(500);
        QVERIFY2(idle < idleBound(reference, 0.2), idleText(idle, reference));
        QCOMPARE(lost, 1);

        // Back again: the control opens afresh.
        init();
        open();
        QVERIFY(serial->portOpen());
        QCOMPARE(read(0), std::optional<qint16>(0));
    }
};

QTEST_MAIN(TestExchange)
#include "test_exchange.moc"
