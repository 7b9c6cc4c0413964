// Two boards of one kind on real USB ports, told apart by their serial numbers: two USB gadgets
// with the same vendor and product ids, on the two controllers of dummy_hcd, each played by the
// installed simulator with a reading of its own. Run by .ci/usb-vm inside the virtual machine
// (.ci/usb-vm-guest/identity-checks sets the gadgets up), as a user of the dialout group who
// may plug and unplug them and set their serial numbers; never by ctest.
//
// Environment: TARN_BOARDS, one word per gadget, "SERIAL,GADGET,UDC,TTYGS": its serial number,
// its configfs folder, the controller it binds to and its side's device.
#include "additions.h"
#include "board.h"
#include "failure.h"
#include "portidentity.h"
#include "portlist.h"
#include "serialcontrol.h"
#include "support.h"
#include "tarn_simple.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

QStringList acmNodes()
{
    QStringList nodes;
    for (const QString &name : QDir(QStringLiteral("/dev")).entryList({"ttyACM*"}, QDir::System))
        nodes << QStringLiteral("/dev/") + name;
    return nodes;
}

struct Gadget
{
    QString serial, folder, udc, side;
    QString node; // the host's device for it while it is plugged in
    int value = 0;
    std::unique_ptr<QProcess> sim;

    bool write(const QString &file, const QString &text) const
    {
        QFile f(folder + u'/' + file);
        return f.open(QIODevice::WriteOnly) && f.write(text.toLatin1() + '\n') > 0;
    }
    // Plugs it in and waits for the host's new node, ours to open.
    bool plugIn()
    {
        const QStringList before = acmNodes();
        if (!write(QStringLiteral("UDC"), udc))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            for (const QString &n : acmNodes()) {
                if (!before.contains(n) && ::access(n.toLatin1().constData(), R_OK | W_OK) == 0) {
                    node = n;
                    qInfo("%s plugged in as %s", qPrintable(serial), qPrintable(node));
                    return true;
                }
            }
            QTest::qWait(20);
        }
        return false;
    }
    bool pull()
    {
        const QString gone = node;
        node.clear();
        if (!write(QStringLiteral("UDC"), QString()))
            return false;
        QElapsedTimer clock;
        clock.start();
        while (QFile::exists(gone) && clock.elapsed() < 5000)
            QTest::qWait(10);
        return !QFile::exists(gone);
    }
    bool startBoard()
    {
        sim = std::make_unique<QProcess>();
        sim->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        sim->start(QStringLiteral("tarn-boardsim"),
                   {QStringLiteral("--device"), side, QStringLiteral("--value"),
                    QStringLiteral("0=%1").arg(value)});
        QElapsedTimer clock;
        clock.start();
        while (!sim->canReadLine() && clock.elapsed() < 10000)
            QTest::qWait(20);
        return sim->canReadLine();
    }
};

// The reading of channel 0 on a device, through the panel's own control and exchange.
QString readingOn(const QString &device)
{
    const qint16 number = board::portNumberOf(board::serialPortList(), device);
    if (number == 0)
        return QStringLiteral("not numbered");
    board::SerialControl serial;
    qint16 busy = 0;
    try {
        serial.setCommPort(number);
        serial.setPortOpen(true);
        const auto reading = board::Leggi_Dato(serial, busy, 0, [](const QByteArray &) {});
        serial.setPortOpen(false);
        return reading ? QString::number(*reading) : QStringLiteral("X");
    } catch (const common::PortError &error) {
        return error.cause();
    }
}

QString resolved(const QString &name)
{
    try {
        return board::resolvePort(name);
    } catch (const common::PortError &error) {
        return u'!' + error.cause();
    }
}

// Processor time of this thread over `ms` of a plain event loop, as a share of one core.
double ownShareWhileIdle(int ms)
{
    const double start = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return (cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start) / (ms / 1000.0);
}

} // namespace

class UsbIdentityChecks : public QObject
{
    Q_OBJECT

    std::vector<Gadget> boards;

private slots:
    void initTestCase()
    {
        int value = 111;
        for (const QString &word :
             qEnvironmentVariable("TARN_BOARDS").split(u' ', Qt::SkipEmptyParts)) {
            const QStringList parts = word.split(u',');
            QCOMPARE(parts.size(), 4);
            boards.push_back({parts[0], parts[1], parts[2], parts[3], {}, value, {}});
            value += 111;
        }
        QCOMPARE(boards.size(), size_t(2));
        for (Gadget &board : boards) {
            QVERIFY2(board.plugIn(), qPrintable(board.serial));
            QVERIFY2(board.startBoard(), qPrintable(board.side));
        }
    }
    void cleanupTestCase()
    {
        for (Gadget &board : boards) {
            if (board.sim) {
                board.sim->write("quit\n");
                if (!board.sim->waitForFinished(5000))
                    board.sim->kill();
            }
            board.pull();
        }
    }

    void identityOfEach()
    {
        for (const Gadget &board : boards) {
            const board::PortIdentity identity = board::identify(board.node);
            QCOMPARE(identity.device, board.node);
            QCOMPARE((QStringList{identity.vendorId, identity.productId, identity.serialNumber,
                                  identity.manufacturer, identity.product}),
                     (QStringList{"1d6b", "0104", board.serial, "TARN", "USB-IO board (gadget)"}));
            QCOMPARE(board::describe(identity),
                     QStringLiteral("1d6b:0104, serial ") + board.serial);
        }
        QVERIFY(
            !board::sameBoard(board::identify(boards[0].node), board::identify(boards[1].node)));
    }

    // Each serial number leads to its own board, and its reading is that board's.
    void bySerialNumber()
    {
        for (const Gadget &board : boards) {
            QCOMPARE(resolved(QStringLiteral("serial:") + board.serial), board.node);
            QCOMPARE(readingOn(board.node), QString::number(board.value));
        }
        QVERIFY(resolved(QStringLiteral("serial:NO-SUCH"))
                    .startsWith(u"!no port with serial number NO-SUCH"));
    }

    // udev's links lead to the board they name.
    void byIdLinks()
    {
        const QDir byId(QStringLiteral("/dev/serial/by-id"));
        int found = 0;
        for (const Gadget &board : boards) {
            for (const QString &link : byId.entryList({u'*' + board.serial + u'*'}, QDir::System)) {
                QCOMPARE(resolved(byId.filePath(link)), board.node);
                ++found;
            }
        }
        QVERIFY2(found >= 2, qPrintable(byId.entryList(QDir::System).join(u' ')));
    }

    // Re-plugged while its old node is still held, a board comes back under another number:
    // its serial number still finds it, and it is the same board.
    void renumbered()
    {
        Gadget &first = boards[0];
        const board::PortIdentity before = board::identify(first.node);
        const int held = ::open(first.node.toLatin1().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(held >= 0);
        const QString old = first.node;
        QVERIFY(first.pull());
        QVERIFY(first.plugIn());
        ::close(held);
        QVERIFY2(first.node != old, qPrintable(first.node));
        QCOMPARE(resolved(QStringLiteral("serial:") + first.serial), first.node);
        QVERIFY(board::sameBoard(before, board::identify(first.node)));
        QTRY_COMPARE_WITH_TIMEOUT(readingOn(first.node), QString::number(first.value), 10000);
    }

    // The panel with --port serial:SN and --reopen: a real unplug, the other board of the same
    // kind left alone while it waits, and the board back under another number opened again.
    void reopenAfterUnplug()
    {
        Gadget &first = boards[0];
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("readings.csv"));
        TARN_Simple w(std::make_unique<board::SerialControl>());
        w.show();
        auto *additions = new panel::Additions(&w);
        additions->setPortName(QStringLiteral("serial:") + first.serial);
        additions->setReopen(true);
        QString error;
        QVERIFY2(additions->startLog(file, &error), qPrintable(error));
        // Held, so that it comes back under another number; before the panel's opening, which
        // takes the port for itself alone.
        const int held = ::open(first.node.toLatin1().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(held >= 0);
        const QString old = first.node;
        w.OpenPort->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.VALUE_Text->text(), QString::number(first.value), 10000);

        QVERIFY(first.pull());
        QTRY_COMPARE_WITH_TIMEOUT(w.VALUE_Text->text(), QStringLiteral("X"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(additions->waitingForBoard(), 5000);
        const double share = ownShareWhileIdle(2000); // four looks at the ports
        qInfo("waiting for the board: the window's thread %.3f %% of one core", share * 100);
        // no busy loop: a quarter of a core, as the emulated processor slows with the host's load
        QVERIFY2(share < 0.25, qPrintable(QString::number(share)));
        QVERIFY(!w.serial->portOpen()); // the other board, of the same kind, is not it

        QVERIFY(first.plugIn());
        ::close(held);
        QVERIFY2(first.node != old, qPrintable(first.node));
        QTRY_COMPARE_WITH_TIMEOUT(w.VALUE_Text->text(), QString::number(first.value), 10000);
        QVERIFY2(w.VALUE_Text->toolTip().startsWith(u"reopen: the board was away "),
                 qPrintable(w.VALUE_Text->toolTip()));
        QCOMPARE(w.ComSel->text(),
                 QString::number(board::portNumberOf(board::serialPortList(), first.node)));
        w.close();
        delete additions;

        QFile log(file);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY2(text.contains("serial " + first.serial.toLatin1()), text.left(600).constData());
        QVERIFY2(text.contains(",reopen,"), text.right(600).constData());
    }

    // Two boards given one serial number: neither is chosen by it, and both are named; a re-open
    // waits for its own board at its place.
    void twoWithOneSerialNumber()
    {
        Gadget &second = boards[1];
        QVERIFY(second.pull());
        QVERIFY(second.write(QStringLiteral("strings/0x409/serialnumber"), boards[0].serial));
        QVERIFY(second.plugIn());
        const QString cause = resolved(QStringLiteral("serial:") + boards[0].serial);
        QVERIFY2(
            cause.startsWith(QStringLiteral("!two ports with serial number ") + boards[0].serial) &&
                cause.contains(boards[0].node) && cause.contains(second.node),
            qPrintable(cause));

        // --reopen on the first: at its unplug the second, the only port with the number now,
        // is not it; the first, back on its own controller, is.
        Gadget &first = boards[0];
        TARN_Simple w(std::make_unique<board::SerialControl>());
        w.show();
        auto *additions = new panel::Additions(&w);
        additions->setReopen(true);
        w.ComSel->setText(
            QString::number(board::portNumberOf(board::serialPortList(), first.node)));
        w.OpenPort->click();
        QTRY_COMPARE_WITH_TIMEOUT(w.VALUE_Text->text(), QString::number(first.value), 10000);
        QVERIFY(first.pull());
        QTRY_VERIFY_WITH_TIMEOUT(additions->waitingForBoard(), 10000);
        qInfo("%s", qPrintable(w.VALUE_Text->toolTip()));
        QVERIFY2(w.VALUE_Text->toolTip().contains(u"another port has its serial number"),
                 qPrintable(w.VALUE_Text->toolTip()));
        QTest::qWait(2000); // four looks
        QVERIFY(!w.serial->portOpen());
        QVERIFY(first.plugIn());
        QTRY_COMPARE_WITH_TIMEOUT(w.VALUE_Text->text(), QString::number(first.value), 10000);
        QCOMPARE(w.ComSel->text(),
                 QString::number(board::portNumberOf(board::serialPortList(), first.node)));
        w.close();
        delete additions;

        QVERIFY(second.pull());
        QVERIFY(second.write(QStringLiteral("strings/0x409/serialnumber"), second.serial));
        QVERIFY(second.plugIn());
    }
};

QTEST_MAIN(UsbIdentityChecks)
#include "usb_identity_checks.moc"
