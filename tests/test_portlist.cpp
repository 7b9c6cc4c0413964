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

    void emptyAndMissingFolders()
    {
        PortTree tree;
        QVERIFY(serialPortList(tree.root()).isEmpty());
        QVERIFY(serialPortList(tree.root() + QStringLiteral("/nowhere")).isEmpty());
    }
};

QTEST_APPLESS_MAIN(TestPortList)
#include "test_portlist.moc"
