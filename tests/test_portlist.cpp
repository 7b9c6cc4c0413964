#include "portlist.h"
#include "support.h"

#include <QTest>

using board::serialPortList;

class TestPortList : public QObject
{
    Q_OBJECT
private slots:
    void numbering()
    {
        PortTree tree;
        const QString tty = QStringLiteral("/dev/null"); // any character device will do
        for (const char *name :
             {"ttyS1", "ttyS0", "ttyS4", "ttyUSB0", "ttyACM10", "ttyACM2", "ttyACM0", "ttyS10"})
            tree.link(QString::fromLatin1(name), tty);
        tree.uart(QStringLiteral("ttyS0"), "4");
        tree.uart(QStringLiteral("ttyS1"), "0"); // no UART behind it
        tree.uart(QStringLiteral("ttyS10"), "4");
        // ttyS4 has no sys entry at all
        tree.link(QStringLiteral("ttyACM3"), tree.root() + QStringLiteral("/gone")); // dangling
        QFile(tree.dev(QStringLiteral("ttyUSB1"))).open(QIODevice::WriteOnly);       // not a device
        tree.link(QStringLiteral("ttyACMx"), tty);
        tree.link(QString::fromUtf8("ttyACM\u00e9"), tty); // bytes above 0x7f after the prefix
        tree.link(QStringLiteral("ttyUSB"), tty);
        tree.link(QStringLiteral("tty0"), tty);

        QStringList expected;
        for (const char *name : {"ttyACM0", "ttyACM2", "ttyACM10", "ttyUSB0", "ttyS0", "ttyS10"})
            expected << tree.dev(QString::fromLatin1(name));
        QCOMPARE(serialPortList(tree.root()), expected);
    }

    // An ARM board's own UARTs come after the USB devices and ttyS*, so that a board plugged in
    // keeps its number; each node is "name", "name=type" (its sys type) or "name>target" (a
    // link to another node, as udev makes them).
    void armBoards_data()
    {
        QTest::addColumn<QStringList>("nodes");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("Raspberry Pi 4, a board plugged in")
            << QStringList{"serial0>ttyS0", "serial1>ttyAMA0", "ttyAMA0", "ttyS0=4", "ttyACM0"}
            << QStringList{"ttyACM0", "ttyS0", "ttyAMA0"};
        QTest::newRow("Raspberry Pi 5: the debug UART's index past the others")
            << QStringList{"ttyAMA10", "ttyAMA0", "serial0>ttyAMA10", "ttyUSB0"}
            << QStringList{"ttyUSB0", "ttyAMA0", "ttyAMA10"};
        QTest::newRow("each chip family after ttyS*, in a fixed order")
            << QStringList{"ttyTHS0", "ttySAC2", "ttyPS0", "ttyO2",   "ttyMV0",  "ttyMSM0",
                           "ttymxc1", "ttymxc0", "ttyLP0", "ttyAML0", "ttyAMA1", "ttyS2=4"}
            << QStringList{"ttyS2",   "ttyAMA1", "ttyAML0", "ttyLP0", "ttymxc0", "ttymxc1",
                           "ttyMSM0", "ttyMV0",  "ttyO2",   "ttyPS0", "ttySAC2", "ttyTHS0"};
        QTest::newRow("no port: links of other names, a gadget's side, names without an index")
            << QStringList{"serial0>ttyGS0", "ttyGS0",  "serial1",   "ttyAMA", "ttyAMAx0",
                           "ttymxc-1",       "ttyMXC0", "ttyprintk", "ttyS3=0"}
            << QStringList{};
    }

    void armBoards()
    {
        QFETCH(QStringList, nodes);
        QFETCH(QStringList, expected);
        PortTree tree;
        for (const QString &node : nodes) {
            const QStringList link = node.split(u'>');
            const QStringList typed = node.split(u'=');
            if (link.size() == 2) {
                tree.link(link[0], link[1]); // relative, as udev's are
                continue;
            }
            tree.link(typed[0], QStringLiteral("/dev/null")); // any character device will do
            if (typed.size() == 2)
                tree.uart(typed[0], typed[1].toLatin1());
        }
        for (QString &name : expected)
            name = tree.dev(name);
        QCOMPARE(serialPortList(tree.root()), expected);
    }

    void emptyAndMissingFolders()
    {
        PortTree tree;
        QVERIFY(serialPortList(tree.root()).isEmpty());
        QVERIFY(serialPortList(tree.root() + QStringLiteral("/nowhere")).isEmpty());
    }
};

QTEST_APPLESS_MAIN(TestPortList)
#include "test_portlist.moc"
