// The simulator on an existing serial device: here the slave end of a pseudo-terminal, whose
// master end the test holds as the panel's side of the line.
#include "boardsim.h"
#include "support.h"

#include <QTest>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <termios.h>

class TestBoardSimDevice : public QObject
{
    Q_OBJECT

    int master = -1;
    QString device;

    // What the board sends within `ms`.
    QByteArray received(int ms) const
    {
        QByteArray bytes;
        const QDeadlineTimer deadline(ms);
        pollfd in{master, POLLIN, 0};
        while (::poll(&in, 1, int(deadline.remainingTime())) == 1 && (in.revents & POLLIN)) {
            char buffer[256];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, n);
        }
        return bytes;
    }
    void send(const QByteArray &bytes) const
    {
        QCOMPARE(::write(master, bytes.constData(), bytes.size()), bytes.size());
    }

private slots:
    void init()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0);
        device = QString::fromLocal8Bit(ptsname(master));
    }
    void cleanup()
    {
        if (master >= 0)
            ::close(master);
        master = -1;
    }

    void answersOnARawLine()
    {
        BoardSim sim(device);
        sim.setValue(2, 512);
        // Echo or line editing on the board's side would send the command back, or hold it.
        send("adc_get  2\r");
        QCOMPARE(received(300), BoardSim::reply(2, 512));
        const int fd = ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        termios line{};
        QCOMPARE(tcgetattr(fd, &line), 0);
        ::close(fd);
        QCOMPARE(cfgetospeed(&line), speed_t(B9600));
        QCOMPARE(line.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), tcflag_t(CS8));
        QCOMPARE(line.c_lflag & (ICANON | ECHO), tcflag_t(0));
        QCOMPARE(sim.commands(), QList<QByteArray>{"adc_get  2"});
    }

    void stopsReadingAndTakesUpAgain()
    {
        BoardSim sim(device);
        sim.setReading(false);
        send("adc_get  0\r");
        QVERIFY(received(200).isEmpty());
        QVERIFY(sim.commands().isEmpty());
        sim.setReading(true); // what the line kept meanwhile is read, and answered
        QCOMPARE(received(300), BoardSim::reply(0, 0));
    }

    void hungUpDeviceIsWaitedFor()
    {
        // Through a link that goes first, so that it cannot open a later test's terminal that
        // has been given the same number.
        PortTree tree;
        tree.link(QStringLiteral("ttyUSB1"), device);
        BoardSim sim(tree.dev(QStringLiteral("ttyUSB1")));
        const double reference = cpuShareWhileIdle(500); // serving a line that is there
        QFile::remove(tree.dev(QStringLiteral("ttyUSB1")));
        ::close(master); // the line's other end goes: the board's side is hung up
        master = -1;
        // It closes the device and tries again now and then, burning no processor time.
        const double idle = cpuShareWhileIdle(500);
        QVERIFY2(idle < idleBound(reference), idleText(idle, reference));
        QVERIFY(sim.commands().isEmpty());
    }

    void deviceThatCannotBeOpened()
    {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, BoardSim(QStringLiteral("/nonexistent/tty")));
    }
};

QTEST_MAIN(TestBoardSimDevice)
#include "test_boardsim_device.moc"
