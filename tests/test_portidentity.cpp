/*
 * Checks how a serial port's name leads to a device, what USB identity that device has, and how a
 * board is recognised again after it was unplugged. The tests build a BoardTree with its own dev/
 * and sys/ entries and pass its root to the board:: functions, so the ports they find are those in
 * the tree. An identity starts in identify, goes through pinBoard, which notes whether its serial
 * number is shared, and then serves findBoard to look for the board in a later tree. Refusals
 * arrive as common::PortError, whose cause is compared word for word. The _data slots supply the
 * rows for the slot of the same name.
 */
#include "boardtree.h"
#include "failure.h"
#include "portidentity.h"
#include "support.h"

#include <QTest>

using board::PortIdentity;

// Lets sameBoard_data use PortIdentity as a column type, since addColumn and QFETCH go through
// Qt's meta-type system. The macro belongs at global scope, outside any namespace.
Q_DECLARE_METATYPE(PortIdentity)

class TestPortIdentity : public QObject
{
    Q_OBJECT
private slots:
    void identify()
    {
        BoardTree tree;
        tree.usb(QStringLiteral("ttyUSB0"), QStringLiteral("1-1"), ftdi);
        tree.usb(QStringLiteral("ttyACM0"), QStringLiteral("1-2"),
                 {"1209", "C0DE", "TB 0001\nX", "TARN\n", "USB-IO"}); // a device's own strings
        tree.usb(QStringLiteral("ttyUSB1"), QStringLiteral("1-3"), cheap);
        tree.platform(QStringLiteral("ttyS0"));
        tree.linkAt(QStringLiteral("serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3X-if00-port0"),
                    QStringLiteral("../../ttyUSB0"));
        tree.linkAt(QStringLiteral("serial0"), QStringLiteral("ttyS0"));
        // Opening for writing creates the empty file, and the temporary QFile closes it at the end
        // of the statement. It needs the serial/ folder, which the by-id link above already lives
        // in.
        QFile(tree.dev(QStringLiteral("serial/ttyUSB0"))).open(QIODevice::WriteOnly); // a file

        const auto identify = [&](const char *name) {
            return board::identify(tree.dev(QLatin1String(name)), tree.root());
        };
        // The plain case: the device keeps its path in the tree, and the five USB strings come
        // back as the tree was given them.
        const PortIdentity usb = identify("ttyUSB0");
        QCOMPARE(usb.device, tree.dev(QStringLiteral("ttyUSB0")));
        QCOMPARE((QStringList{usb.vendorId, usb.productId, usb.serialNumber, usb.manufacturer,
                              usb.product}),
                 (QStringList{"0403", "6001", "A10K3X", "FTDI", "FT232R USB UART"}));
        QCOMPARE(board::describe(usb), QStringLiteral("0403:6001, serial A10K3X"));
        QCOMPARE(usb.location, QStringLiteral("1-1:1.0")); // below the adapter's port

        // The identity names the port behind the link, not the link: "../../ttyUSB0" seen from
        // serial/by-id is dev/ttyUSB0, so both names give the same device and serial number.
        const PortIdentity link =
            identify("serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3X-if00-port0");
        QCOMPARE(link.device, usb.device);
        QCOMPARE(link.serialNumber, usb.serialNumber);

        const PortIdentity acm = identify("ttyACM0"); // ids in lower case, strings on one line
        // The line end inside "TB 0001\nX" becomes a blank and the one ending "TARN\n" is dropped,
        // while C0DE turns into c0de. A raw line end would otherwise split any message that quotes
        // the string.
        QCOMPARE((QStringList{acm.vendorId, acm.productId, acm.serialNumber, acm.manufacturer}),
                 (QStringList{"1209", "c0de", "TB 0001 X", "TARN"}));
        QCOMPARE(acm.location, QStringLiteral("1-2:1.0")); // the interface itself

        // A USB port without a serial number still counts as USB, and describe then gives the two
        // ids alone, with no ", serial" part.
        const PortIdentity none = identify("ttyUSB1");
        QVERIFY(none.isUsb());
        QVERIFY(none.serialNumber.isEmpty());
        QCOMPARE(board::describe(none), QStringLiteral("1a86:7523"));

        // Four names without a USB identity: a platform port, a link to it, a port that does not
        // exist, and a plain file. The file shares its last name with the real ttyUSB0, so
        // matching on that name alone would wrongly give it the adapter's identity.
        for (const char *name : {"ttyS0", "serial0", "ttyUSB7", "serial/ttyUSB0"}) {
            const PortIdentity other = identify(name);
            QVERIFY2(!other.isUsb(), name);
            QVERIFY(other.serialNumber.isEmpty() && other.product.isEmpty() &&
                    other.location.isEmpty());
            QVERIFY(board::describe(other).isEmpty());
        }
        QCOMPARE(identify("serial0").device, tree.dev(QStringLiteral("ttyS0")));
        // a port's name in a dev folder is that port, whatever root is asked about
        tree.link(QStringLiteral("ttyACM7"), QStringLiteral("/dev/null"));
        // No root is passed here, so the default one applies. The link to /dev/null is not
        // followed: the device stays ttyACM7.
        QCOMPARE(board::identify(tree.dev(QStringLiteral("ttyACM7"))).device,
                 tree.dev(QStringLiteral("ttyACM7")));
        // A missing port is no error for identify: it keeps the path it was asked about, with the
        // USB fields empty. Refusing such a name is left to resolvePort.
        QCOMPARE(identify("ttyUSB7").device, tree.dev(QStringLiteral("ttyUSB7"))); // not there
    }

    // Each name leads to the device "=name" or fails with the cause "!cause"; names and causes
    // are under the tree's dev/, written @name.
    void resolvePort_data()
    {
        // The tree is built only in resolvePort, so its folder is not known while the rows are
        // made; the @ holds its place until then.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a device") << "@ttyUSB0"
                                  << "=@ttyUSB0";
        QTest::newRow("by-id") << "@serial/by-id/usb-FTDI_A10K3X-if00-port0"
                               << "=@ttyUSB0";
        // Two links are followed here: the folder bench leads to serial, and the entry in its
        // by-path folder leads to ttyUSB0.
        QTest::newRow("by-path, through a linked folder")
            << "@bench/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"
            << "=@ttyUSB0";
        // The tree also has a real ttyUSB1 of another kind, so going by the link's own name
        // instead of its target would pick the wrong board.
        QTest::newRow("a user's own link named as another tty") << "@mine/ttyUSB1"
                                                                << "=@ttyUSB0";
        QTest::newRow("a link to a link") << "@board"
                                          << "=@ttyACM0";
        // Unlike mine/ttyUSB1, this link sits directly in the dev folder under a port's name, so
        // it counts as the device itself and is not followed to /dev/null.
        QTest::newRow("a counted device that is a link, as the simulator's") << "@ttyACM7"
                                                                             << "=@ttyACM7";
        QTest::newRow("a serial number") << "serial:A10K3X"
                                         << "=@ttyUSB0";
        QTest::newRow("a serial number in another case") << "serial:tb-0001"
                                                         << "=@ttyACM0";
        // Only ttyUSB1 is named, because it is the one USB port here without a serial number.
        // ttyS0 has none either, but it is not USB.
        QTest::newRow("no such serial number; the boards without one named")
            << "serial:B77"
            << "!no port with serial number B77; @ttyUSB1 has none, choose by path";
        // A number that fits two ports is refused and both are named, rather than the first one
        // being taken.
        QTest::newRow("two boards with one serial number")
            << "serial:DUP"
            << "!two ports with serial number DUP: @ttyUSB2, @ttyUSB3";
        QTest::newRow("no serial number given") << "serial:"
                                                << "!serial: needs a serial number";
        QTest::newRow("no device") << "@ttyUSB9"
                                   << "!@ttyUSB9: no such device";
        // The cause quotes the name that was asked for, not the missing ttyUSB9 the link points
        // to.
        QTest::newRow("a dangling link") << "@gone"
                                         << "!@gone: no such device";
        // loop and loop2 point at each other, so following them never reaches a device. The result
        // is the same cause as for a missing one.
        QTest::newRow("links in a loop") << "@loop"
                                         << "!@loop: no such device";
        // The path exists, so the cause differs from that of a missing device.
        QTest::newRow("a file") << "@plain"
                                << "!@plain: not a serial device";
        QTest::newRow("a Windows name") << "COM3"
                                        << "!COM3: no such device";
    }

    void resolvePort()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        BoardTree tree;
        tree.usb(QStringLiteral("ttyUSB0"), QStringLiteral("1-1"), ftdi);
        tree.usb(QStringLiteral("ttyACM0"), QStringLiteral("1-2"), tarn);
        tree.usb(QStringLiteral("ttyUSB1"), QStringLiteral("1-3"), cheap);
        tree.usb(QStringLiteral("ttyUSB2"), QStringLiteral("1-4"), {"0403", "6001", "DUP", "", ""});
        tree.usb(QStringLiteral("ttyUSB3"), QStringLiteral("1-5"), {"0403", "6001", "DUP", "", ""});
        tree.platform(QStringLiteral("ttyS0"));
        tree.link(QStringLiteral("ttyACM7"), QStringLiteral("/dev/null")); // no sys/ entry
        tree.linkAt(QStringLiteral("serial/by-id/usb-FTDI_A10K3X-if00-port0"),
                    QStringLiteral("../../ttyUSB0"));
        tree.linkAt(QStringLiteral("serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"),
                    QStringLiteral("../../ttyUSB0"));
        tree.linkAt(QStringLiteral("bench"), QStringLiteral("serial")); // a linked folder
        tree.linkAt(QStringLiteral("mine/ttyUSB1"), tree.dev(QStringLiteral("ttyUSB0")));
        tree.linkAt(QStringLiteral("tarn"), QStringLiteral("ttyACM0"));
        tree.linkAt(QStringLiteral("board"), tree.dev(QStringLiteral("tarn")));
        tree.linkAt(QStringLiteral("gone"), QStringLiteral("ttyUSB9"));
        tree.linkAt(QStringLiteral("loop"), QStringLiteral("loop2"));
        tree.linkAt(QStringLiteral("loop2"), QStringLiteral("loop"));
        QFile(tree.dev(QStringLiteral("plain"))).open(QIODevice::WriteOnly);

        // QString::replace changes the string in place, so the text is taken by value. Each @ is
        // replaced, which the row with two ports in its cause needs.
        const auto inTree = [&](QString text) {
            return text.replace(u'@', tree.root() + QStringLiteral("/dev/"));
        };
        name = inTree(name);
        expected = inTree(expected);
        // Both outcomes are compared with the same column. A name that resolves where a failure is
        // expected gives "=..." against "!...", so the row fails without a separate check that
        // something was thrown.
        try {
            const QString device = board::resolvePort(name, tree.root());
            QCOMPARE(u'=' + device, expected);
        } catch (const common::PortError &error) {
            QCOMPARE(u'!' + error.cause(), expected);
        }
    }

    // With several boards lacking a number the cause lists them all and says "have", where
    // resolvePort's single board gets "has".
    void boardsWithoutSerialNumbers()
    {
        BoardTree tree;
        tree.usb(QStringLiteral("ttyUSB0"), QStringLiteral("1-1"), cheap);
        tree.usb(QStringLiteral("ttyUSB1"), QStringLiteral("1-2"), cheap);
        tree.platform(QStringLiteral("ttyS0")); // not USB: no serial number to say is missing
        try {
            board::resolvePort(QStringLiteral("serial:X"), tree.root());
            // Needed because a call that returns normally would skip the catch block and leave the
            // cause unchecked.
            QFAIL("a serial number found on boards without one");
        } catch (const common::PortError &error) {
            QCOMPARE(error.cause(), QStringLiteral("no port with serial number X; %1, %2 have "
                                                   "none, choose by path")
                                        .arg(tree.dev(QStringLiteral("ttyUSB0")),
                                             tree.dev(QStringLiteral("ttyUSB1"))));
        }
        // The way out that the cause suggests has to work: the path still picks one of two
        // otherwise equal boards.
        QCOMPARE(board::resolvePort(tree.dev(QStringLiteral("ttyUSB1")), tree.root()),
                 tree.dev(QStringLiteral("ttyUSB1")));
    }

    // The board that was on `board` in the tree `before`, looked for in the tree `after`.
    void findBoard_data()
    {
        // A layout lists ports as name=kind, optionally followed by @place and :interface, as in
        // "ttyUSB0=ftdi@1-1:0". An empty found means that no port may be taken for the board.
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("board");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("found");
        // The old path now belongs to another board, so the serial number has to win over the
        // path.
        QTest::newRow("renumbered, by its serial number") << "ttyUSB0=ftdi"
                                                          << "ttyUSB0"
                                                          << "ttyUSB0=cheap ttyUSB1=ftdi"
                                                          << "ttyUSB1";
        QTest::newRow("no serial number, at its path") << "ttyUSB0=cheap"
                                                       << "ttyUSB0"
                                                       << "ttyACM0=tarn ttyUSB0=cheap"
                                                       << "ttyUSB0";
        QTest::newRow("no serial number, at another path: not known") << "ttyUSB0=cheap"
                                                                      << "ttyUSB0"
                                                                      << "ttyUSB1=cheap"
                                                                      << "";
        // The path alone is not enough for a board without a serial number: the vendor and product
        // ids must match as well.
        QTest::newRow("another kind at its path") << "ttyUSB0=cheap"
                                                  << "ttyUSB0"
                                                  << "ttyUSB0=ftdi"
                                                  << "";
        QTest::newRow("gone") << "ttyUSB0=ftdi ttyACM0=tarn"
                              << "ttyUSB0"
                              << "ttyACM0=tarn"
                              << "";
        // The number was unique at the start, so no place was pinned. Two ports carrying it now
        // cannot be told apart, and neither is chosen.
        QTest::newRow("two ports with its serial number") << "ttyUSB0=ftdi"
                                                          << "ttyUSB0"
                                                          << "ttyUSB1=ftdi ttyUSB2=ftdi"
                                                          << "";
        // A differing serial number rules the port out even though path and kind agree; there is
        // no falling back to the path.
        QTest::newRow("another serial number at its path") << "ttyUSB0=ftdi"
                                                           << "ttyUSB0"
                                                           << "ttyUSB0=ftdi2"
                                                           << "";
        // Ports that shared the serial number at the start are told apart by their place.
        QTest::newRow("shared: the other board stays") << "ttyUSB0=ftdi@1-1 ttyUSB1=ftdi@1-2"
                                                       << "ttyUSB0"
                                                       << "ttyUSB1=ftdi@1-2"
                                                       << "";
        // The place 1-1 decides, not the port name: the board left as ttyUSB0 and is found as
        // ttyUSB2.
        QTest::newRow("shared: back at its place, renumbered")
            << "ttyUSB0=ftdi@1-1 ttyUSB1=ftdi@1-2"
            << "ttyUSB0"
            << "ttyUSB1=ftdi@1-2 ttyUSB2=ftdi@1-1"
            << "ttyUSB2";
        // The serial number fits, but it was shared at the start, so a port at the new place 1-3
        // could be yet another board with that number.
        QTest::newRow("shared: back at another place") << "ttyUSB0=ftdi@1-1 ttyUSB1=ftdi@1-2"
                                                       << "ttyUSB0"
                                                       << "ttyUSB1=ftdi@1-2 ttyUSB2=ftdi@1-3"
                                                       << "";
        // Both ports are at 1-1, so the place has to include the interface number to tell them
        // apart.
        QTest::newRow("shared on one chip: its interface back")
            << "ttyUSB0=ftdi@1-1:0 ttyUSB1=ftdi@1-1:1"
            << "ttyUSB1"
            << "ttyUSB0=ftdi@1-1:0 ttyUSB2=ftdi@1-1:1"
            << "ttyUSB2";
        QTest::newRow("shared on one chip: the other interface stays")
            << "ttyUSB0=ftdi@1-1:0 ttyUSB1=ftdi@1-1:1"
            << "ttyUSB1"
            << "ttyUSB0=ftdi@1-1:0"
            << "";
    }
    void findBoard()
    {
        QFETCH(QString, before);
        QFETCH(QString, board);
        QFETCH(QString, after);
        QFETCH(QString, found);
        BoardTree was, is;
        was.boards(before);
        is.boards(after);
        // Pinning has to look at the earlier tree, since whether the number is shared depends on
        // the boards plugged in together with this one.
        PortIdentity identity =
            board::pinBoard(board::identify(was.dev(board), was.root()), was.root());
        identity.device = is.dev(board); // the same path, in the tree it is looked for in
        // An empty found is compared as it is, because passing it through is.dev() would turn "no
        // board" into a path.
        QCOMPARE(board::findBoard(identity, is.root()), found.isEmpty() ? found : is.dev(found));
    }

    // What a re-open of the board on ttyUSB0 would wait for: "free" (its serial number or its
    // path), "at PLACE", or "!cause" (it cannot be told from another port).
    void pinBoard_data()
    {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a serial number of its own") << "ttyUSB0=ftdi ttyUSB1=ftdi2 ttyACM0=tarn"
                                                    << "free";
        // Two missing serial numbers do not count as a shared one, so the board stays free and is
        // known by its path.
        QTest::newRow("no serial number") << "ttyUSB0=cheap ttyUSB1=cheap"
                                          << "free";
        QTest::newRow("clone boards") << "ttyUSB0=ftdi@1-4.2 ttyUSB1=ftdi@1-4.3"
                                      << "at 1-4.2:1.0";
        QTest::newRow("a chip's two interfaces") << "ttyUSB0=ftdi@1-1:0 ttyUSB1=ftdi@1-1:1"
                                                 << "at 1-1:1.0";
        // Here the place is the same as well, so nothing is left to tell the ports apart. pinBoard
        // throws and names the other port.
        QTest::newRow("two ports on one interface")
            << "ttyUSB0=ftdi@1-1:0 ttyUSB1=ftdi@1-1:0"
            << "!@ttyUSB1 has serial number A10K3X too, on the same USB interface 1-1:1.0";
    }
    void pinBoard()
    {
        QFETCH(QString, layout);
        QFETCH(QString, expected);
        BoardTree tree;
        tree.boards(layout);
        expected.replace(u'@', tree.root() + QStringLiteral("/dev/"));
        const PortIdentity board =
            board::identify(tree.dev(QStringLiteral("ttyUSB0")), tree.root());
        try {
            const PortIdentity pinned = board::pinBoard(board, tree.root());
            QCOMPARE(pinned.sharedSerial ? QStringLiteral("at ") + pinned.location
                                         : QStringLiteral("free"),
                     expected);
            // pinBoard must leave the location as identify read it, for a free board too; only
            // sharedSerial says whether it counts.
            QCOMPARE(pinned.location, board.location);
        } catch (const common::PortError &error) {
            QCOMPARE(u'!' + error.cause(), expected);
        }
    }

    void sameBoard_data()
    {
        QTest::addColumn<PortIdentity>("before");
        QTest::addColumn<PortIdentity>("after");
        QTest::addColumn<bool>("same");
        // The values go by position: device, vendor id, product id, serial number, manufacturer,
        // product, location. They are all strings, so reordering the fields of PortIdentity would
        // still compile but shift the values.
        const PortIdentity a{"/dev/ttyUSB0", "0403", "6001", "A10K3X", "FTDI", "FT232R", ""};
        const PortIdentity plain{"/dev/ttyUSB0", "1a86", "7523", "", "", "", ""};
        // Works on a copy, so a and plain stay unchanged for the rows that follow. The member
        // pointer picks the one field in which a row differs.
        const auto with = [](PortIdentity identity, QString PortIdentity::*field, QString value) {
            identity.*field = value;
            return identity;
        };
        QTest::newRow("the same") << a << a << true;
        // With a serial number of its own the board may change its path.
        QTest::newRow("renumbered, same serial number")
            << a << with(a, &PortIdentity::device, "/dev/ttyUSB1") << true;
        QTest::newRow("serial number in another case")
            << a << with(a, &PortIdentity::serialNumber, "a10k3x") << true;
        QTest::newRow("same port, another serial number")
            << a << with(a, &PortIdentity::serialNumber, "A10K3Y") << false;
        QTest::newRow("same serial number, another kind")
            << a << with(a, &PortIdentity::productId, "6015") << false;
        // A matching serial number does not count without matching vendor and product ids.
        QTest::newRow("same serial number, not USB")
            << a << PortIdentity{"/dev/ttyUSB0", "", "", "A10K3X", "", "", ""} << false;
        QTest::newRow("no serial number, same path and kind") << plain << plain << true;
        QTest::newRow("no serial number, another path")
            << plain << with(plain, &PortIdentity::device, "/dev/ttyUSB1") << false;
        QTest::newRow("no serial number, another kind at that path")
            << plain << with(plain, &PortIdentity::vendorId, "10c4") << false;
        // The path identifies a board only while neither side has a serial number. One that
        // appears later means another board, even at the same path and of the same kind.
        QTest::newRow("no serial number, then a board that has one")
            << plain << with(plain, &PortIdentity::serialNumber, "Z1") << false;
        // Sets by hand what pinBoard sets for a board whose serial number another port has too.
        PortIdentity pinned = with(a, &PortIdentity::location, "1-1:1.0");
        pinned.sharedSerial = true;
        QTest::newRow("shared serial number, at its place") << pinned << pinned << true;
        // Path, ids and serial number all agree; the location alone makes the difference once the
        // number is shared.
        QTest::newRow("shared serial number, elsewhere")
            << pinned << with(pinned, &PortIdentity::location, "1-2:1.0") << false;
        // The counterpart of the row above: without sharedSerial the location is ignored, so the
        // board may move to another USB port.
        QTest::newRow("a serial number of its own, elsewhere")
            << with(a, &PortIdentity::location, "1-1:1.0")
            << with(a, &PortIdentity::location, "1-2:1.0") << true;
        QTest::newRow("a chip's UART")
            << PortIdentity{"/dev/ttyS0", "", "", "", "", "", ""}
            << PortIdentity{"/dev/ttyS0", "", "", "", "", "", ""} << true;
        // Two empty identities are equal field by field, yet they must not pass as the same board,
        // because there is not even a path to know it by.
        QTest::newRow("nothing known") << PortIdentity{} << PortIdentity{} << false;
    }

    void sameBoard()
    {
        QFETCH(PortIdentity, before);
        QFETCH(PortIdentity, after);
        QFETCH(bool, same);
        QCOMPARE(board::sameBoard(before, after), same);
    }

    void portNumberOf()
    {
        // A port's number is its position counted from 1, so COM3 at index 2 gives 3. An empty
        // entry keeps the place of a number without a port, and 0 means not found.
        const QStringList ports{"COM1", "", "COM3"};
        QCOMPARE(board::portNumberOf(ports, QStringLiteral("COM3")), qint16(3));
        QCOMPARE(board::portNumberOf(ports, QStringLiteral("COM1")), qint16(1));
        QCOMPARE(board::portNumberOf(ports, QStringLiteral("COM2")), qint16(0));
        // The list does contain an empty string, so a plain search would answer 2. An empty name
        // has to give 0 instead.
        QCOMPARE(board::portNumberOf(ports, QString()), qint16(0));
    }
};

// This main creates no application object, so a test added here that needs an event loop or
// widgets would require another macro.
QTEST_APPLESS_MAIN(TestPortIdentity)
#include "test_portidentity.moc"
