// The control socket on the window (--control): its rows flow without a log, `channel` is typed
// into the channel box, `open` presses OPEN; against a simulator found through the numbering.
#include "additions.h"
#include "boardsim.h"
#include "controlserver.h"
#include "controlwiring.h"
#include "serialcontrol.h"
#include "support.h"
#include "tarn_simple.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPushButton>
#include <QTest>

// Drives the window from a local socket client and checks the JSON lines that come back, the
// widgets and the commands that reached the simulated board. Before each test a new simulator is
// linked into the port tree, and the window's serial control and additions are both built on that
// tree's root. Commands go out as newline-ended JSON; replies and event rows return on the same
// socket and are kept in arrival order, so the tests can check by index.
class TestControlWiring : public QObject
{
    Q_OBJECT

    PortTree tree;
    std::unique_ptr<BoardSim> sim;
    QTemporaryDir dir;

    // The lines a client got, as objects.
    struct Client
    {
        QLocalSocket socket;
        QList<QJsonObject> lines;
        explicit Client(const QString &path)
        {
            QObject::connect(&socket, &QLocalSocket::readyRead, [this] {
                // One signal may bring several lines or only part of one; an unfinished line stays
                // in the socket until the rest arrives.
                while (socket.canReadLine())
                    lines << QJsonDocument::fromJson(socket.readLine()).object();
            });
            socket.connectToServer(path);
        }
        void send(const QByteArray &line) { socket.write(line + '\n'); }
        // Replies and open rows share the list with the readings, so waits for readings count
        // these rows and not all lines.
        QList<QJsonObject> reads() const
        {
            QList<QJsonObject> rows;
            for (const QJsonObject &line : lines)
                if (line[u"event"].toString() == u"read")
                    rows << line;
            return rows;
        }
    };

private slots:
    void init()
    {
        sim = std::make_unique<BoardSim>();
        sim->setValue(0, 100);
        // The two channels hold different values, so a reading of 404 can't have come from channel
        // 0.
        sim->setValue(4, 404);
        tree.link(QStringLiteral("ttyACM0"), sim->slavePath());
    }

    void rowsWithoutALogAndTheWindowsControls()
    {
        TARN_Simple w(std::make_unique<board::SerialControl>(tree.root()));
        auto *additions = new panel::Additions(&w, tree.root());
        QString error;
        const QString path = dir.filePath(QStringLiteral("control"));
        QVERIFY2(panel::startControl(*additions, w.cycle(), &w, path, &error), qPrintable(error));
        QVERIFY(!additions->logging());
        w.show();
        w.ComSel->setText(QStringLiteral("1"));

        Client client(path);
        // Waiting for this reply before sending open fixes it at index 0, which puts the open row
        // at 1 and the open reply at 2.
        client.send(R"({"cmd":"subscribe"})");
        QTRY_COMPARE(client.lines.size(), 1);
        QCOMPARE(client.lines[0][u"ok"].toBool(), true);
        client.send(R"({"cmd":"open"})"); // as pressing OPEN: the port opens, the ticks start
        QTRY_VERIFY(client.reads().size() >= 3);
        QVERIFY(w.refresh_inputs->isActive());
        QCOMPARE(client.lines[1][u"event"].toString(), u"open"); // its row, then its reply
        QCOMPARE(client.lines[2][u"cmd"].toString(), u"open");
        QCOMPARE(client.lines[2][u"ok"].toBool(), true);
        QCOMPARE(sim->commands().first(), QByteArray("bit_set 9 1"));
        QCOMPARE(client.reads().first()[u"reading"].toInt(), 100);

        client.send(R"({"cmd":"channel","value":4})");
        QTRY_COMPARE(w.InputID->text(), QStringLiteral("4")); // the box shows it
        const qsizetype before = client.reads().size();
        // Two more rows are awaited because the first may still carry channel 0: with 5 rows
        // before, the check looks at the 7th or later.
        QTRY_VERIFY(client.reads().size() >= before + 2);
        const QJsonObject last = client.reads().last();
        QCOMPARE(last[u"channel"].toInt(), 4);
        QCOMPARE(last[u"reading"].toInt(), 404);
        QVERIFY(sim->commands().contains("adc_get  4"));
    }

    // OPEN that opens nothing: the reply says why, after the open row that says so too.
    void openThatFails()
    {
        TARN_Simple w(std::make_unique<board::SerialControl>(tree.root()));
        auto *additions = new panel::Additions(&w, tree.root());
        QString error;
        // The directory is shared by the tests, so this socket gets its own name.
        const QString path = dir.filePath(QStringLiteral("control2"));
        QVERIFY2(panel::startControl(*additions, w.cycle(), &w, path, &error), qPrintable(error));
        w.ComSel->setText(QStringLiteral("7"));
        Client client(path);
        client.send(R"({"cmd":"open"})");
        client.send(R"({"cmd":"identity"})");
        // This client never subscribes, so its two lines are the replies, in the order the
        // commands were sent.
        QTRY_COMPARE(client.lines.size(), 2);
        QCOMPARE(client.lines[0][u"ok"].toBool(), false);
        QCOMPARE(client.lines[0][u"error"].toString(), u"no serial port 7");
        QCOMPARE(client.lines[1][u"error"].toString(), u"no board is open");
        // Holds only because init() made a new simulator, with no commands left from the other
        // test.
        QVERIFY(sim->commands().isEmpty());
    }
};

QTEST_MAIN(TestControlWiring)
#include "test_controlwiring.moc"
