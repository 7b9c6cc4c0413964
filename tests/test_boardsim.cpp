// The simulator on a pseudo-terminal: its log of commands, and the program as a user runs it,
// hung up and plugged back in, its output read by nobody or gone, ended every way it can be.
#include "additions.h"
#include "boardsim.h"
#include "serialcontrol.h"
#include "support.h"
#include "tarn_simple.h"

#include <QDirIterator>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>

// The first `size` bytes that come on fd within ms; fewer when they do not come.
static QByteArray readBytes(int fd, qsizetype size, int ms)
{
    QByteArray bytes;
    const QDeadlineTimer deadline(ms);
    pollfd in{fd, POLLIN, 0};
    while (bytes.size() < size && ::poll(&in, 1, int(deadline.remainingTime())) == 1) {
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, size_t(std::min<qsizetype>(256, size - bytes.size())));
        if (n <= 0)
            break;
        bytes.append(buffer, n);
    }
    return bytes;
}

static bool sendAll(int fd, const QByteArray &bytes)
{
    return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

// Empty when `link` is gone or names a terminal that process `pid` holds open; otherwise what
// it names.
static QString strayLink(const QString &link, qint64 pid)
{
    const QFileInfo info(link);
    if (!info.isSymLink())
        return {};
    const QString target = info.symLinkTarget();
    for (QDirIterator it(QStringLiteral("/proc/%1/fd").arg(pid), QDir::System); it.hasNext();)
        if (QFileInfo(it.next()).symLinkTarget() == target)
            return {};
    return link + QStringLiteral(" -> ") + target;
}

class TestBoardSim : public QObject
{
    Q_OBJECT

private slots:
    void logsEachCommandBeforeItsAnswer()
    {
        BoardSim sim;
        const int fd = ::open(sim.slavePath().toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        const auto exchange = [&](const QByteArray &command, qsizetype replySize) {
            return sendAll(fd, command + '\r') &&
                   readBytes(fd, replySize, 5000).size() == replySize;
        };
        QVERIFY(sendAll(fd, "bit_set 9 1\r"));
        QVERIFY(exchange("adc_get  0", 14));
        QTRY_COMPARE(sim.commands().size(), 2);

        // A listener that comes late hears what came before it, first, then each command
        // before the board answers it: no reply counted, none on its way to the panel's side.
        struct Heard
        {
            QByteArray command;
            int replies;
            int unread;
        };
        std::mutex mutex;
        QList<Heard> heard;
        sim.onCommand([&](const QByteArray &command) {
            int unread = -1;
            ::ioctl(fd, FIONREAD, &unread);
            std::lock_guard lock(mutex);
            heard.append({command, sim.replies(), unread});
        });
        {
            std::lock_guard lock(mutex);
            QCOMPARE(heard.size(), 2);
        }
        QVERIFY(exchange("adc_get  1", 14));
        QVERIFY(exchange("adc_get  2", 14));
        ::close(fd);

        std::lock_guard lock(mutex);
        const QList<QByteArray> expected = {"bit_set 9 1", "adc_get  0", "adc_get  1",
                                            "adc_get  2"};
        QCOMPARE(heard.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QCOMPARE(heard[i].command, expected[i]);
        QCOMPARE(heard[2].replies, 1);
        QCOMPARE(heard[3].replies, 2);
        QCOMPARE(heard[2].unread, 0);
        QCOMPARE(heard[3].unread, 0);
    }

    // A hang-up takes the link with it: its terminal may soon be another program's. The
    // re-plug brings the board back under the same name.
    void hangUpAndReplug()
    {
        PortTree tree;
        const QString link = tree.dev(QStringLiteral("ttyACM0"));
        QProcess board;
        board.start(QStringLiteral(BOARDSIM), {QStringLiteral("--link"), link,
                                               QStringLiteral("--value"), QStringLiteral("0=321")});
        QVERIFY(board.waitForStarted(5000));
        QTRY_VERIFY(QFileInfo(link).isSymLink());

        TARN_Simple w(std::make_unique<board::SerialControl>(tree.root()));
        w.OpenPort->click();
        QTRY_COMPARE(w.VALUE_Text->text(), QStringLiteral("321"));
        board.write("hangup\n");
        QTRY_COMPARE(w.VALUE_Text->text(), QStringLiteral("X"));
        QVERIFY(!w.serial->portOpen());
        const QString stray = strayLink(link, board.processId());
        QVERIFY2(stray.isEmpty(), qPrintable(stray + QStringLiteral(", a terminal the "
                                                                    "simulator let go")));

        board.write("replug\n");
        QTRY_VERIFY(QFileInfo(link).isSymLink());
        QVERIFY2(strayLink(link, board.processId()).isEmpty(), "the new link names a stranger");
        w.VALUE_Text->clear();
        w.OpenPort->click();
        QTRY_COMPARE(w.VALUE_Text->text(), QStringLiteral("321"));
        QVERIFY(w.refresh_inputs->isActive());
        w.close();
        board.write("quit\n");
        QVERIFY(board.waitForFinished(5000));
        QCOMPARE(board.exitCode(), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    // With re-opening asked for, the re-plugged board is polled again without OPEN, its
    // outputs switched on first.
    void reopenAfterReplug()
    {
        PortTree tree;
        const QString link = tree.dev(QStringLiteral("ttyACM0"));
        QProcess board;
        board.start(QStringLiteral(BOARDSIM), {QStringLiteral("--link"), link,
                                               QStringLiteral("--value"), QStringLiteral("0=321")});
        QVERIFY(board.waitForStarted(5000));
        QTRY_VERIFY(QFileInfo(link).isSymLink());

        TARN_Simple w(std::make_unique<board::SerialControl>(tree.root()));
        auto *additions = new panel::Additions(&w);
        additions->setReopen(true);
        w.OpenPort->click();
        QTRY_COMPARE(w.VALUE_Text->text(), QStringLiteral("321"));
        board.write("hangup\n");
        QTRY_VERIFY(additions->waitingForBoard());
        QCOMPARE(w.VALUE_Text->text(), QStringLiteral("X"));
        board.readAllStandardOutput();

        board.write("replug\n");
        QTRY_VERIFY(!additions->waitingForBoard());
        // What it heard since it said it was back (the printing may trail the answers).
        QByteArray said;
        const auto sinceBack = [&] {
            said += board.readAllStandardOutput();
            const qsizetype back = said.lastIndexOf("board on");
            return back < 0 ? QByteArray() : said.mid(back);
        };
        QTRY_VERIFY(sinceBack().contains("< adc_get  0"));
        const QByteArray heard = sinceBack();
        QCOMPARE(heard.mid(heard.indexOf("< "), 13), QByteArray("< bit_set 9 1"));
        QTRY_COMPARE(w.VALUE_Text->text(), QStringLiteral("321"));
        QVERIFY2(w.VALUE_Text->toolTip().startsWith(QStringLiteral("reopen: the board was away ")),
                 qPrintable(w.VALUE_Text->toolTip()));
        w.close();
        board.write("quit\n");
        QVERIFY(board.waitForFinished(5000));
    }

    // Standard output to a pipe that nobody reads (a pager that stopped, Ctrl-S): every
    // command is answered, and once the pipe is read, it says how many lines it dropped.
    void answersWhileItsOutputIsUnread()
    {
        int out[2];
        QVERIFY(::pipe2(out, O_CLOEXEC) == 0);
        PortTree tree;
        const QString link = tree.dev(QStringLiteral("ttyACM0"));
        QProcess board;
        const int writeEnd = out[1];
        board.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
        board.start(QStringLiteral(BOARDSIM), {QStringLiteral("--link"), link});
        QVERIFY(board.waitForStarted(5000));
        ::close(out[1]);
        QTRY_VERIFY(QFileInfo(link).isSymLink());
        const int fd = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);

        constexpr int kCommands = 10000;
        const QByteArray reply = BoardSim::reply(0, 0);
        int answered = 0;
        for (; answered < kCommands; ++answered) {
            if (!sendAll(fd, "adc_get  0\r") || readBytes(fd, reply.size(), 5000) != reply)
                break;
            if (answered % 200 == 0)
                QCoreApplication::processEvents(); // progress, for the stall watchdog
        }
        ::close(fd);
        QVERIFY2(
            answered == kCommands,
            qPrintable(QStringLiteral("answered %1 of %2 commands").arg(answered).arg(kCommands)));

        QByteArray printed;
        static const QRegularExpression droppedLine(
            QStringLiteral("\\n\\((\\d+) lines not printed: the output was not being read\\)\\n"));
        QRegularExpressionMatch dropped;
        for (const QDeadlineTimer deadline(10000); !deadline.hasExpired();) {
            printed += readBytes(out[0], 1 << 20, 100);
            if ((dropped = droppedLine.match(QString::fromLatin1(printed))).hasMatch())
                break;
        }
        ::close(out[0]);
        QVERIFY2(dropped.hasMatch(), "no word of the lines it dropped");
        const auto lines = printed.split('\n');
        const auto commands = std::count(lines.begin(), lines.end(), QByteArray("< adc_get  0"));
        QCOMPARE(commands + dropped.captured(1).toInt(), kCommands);

        board.write("quit\n");
        QVERIFY(board.waitForFinished(5000));
        QCOMPARE(board.exitCode(), 0);
    }

    // However it ends, and whether or not its output is still there (`| head` gone), it
    // answers until then, ends normally and takes its link with it.
    void endsTakingItsLink_data()
    {
        QTest::addColumn<bool>("outputGone");
        QTest::addColumn<int>("signal"); // 0: told to quit
        QTest::newRow("quit") << false << 0;
        QTest::newRow("its terminal closed (SIGHUP)") << false << int(SIGHUP);
        QTest::newRow("its output gone, then quit") << true << 0;
        QTest::newRow("its output gone, then SIGTERM") << true << int(SIGTERM);
        QTest::newRow("its output gone, then Ctrl-C") << true << int(SIGINT);
    }

    void endsTakingItsLink()
    {
        QFETCH(bool, outputGone);
        QFETCH(int, signal);
        PortTree tree;
        const QString link = tree.dev(QStringLiteral("ttyACM0"));
        QProcess board;
        int out[2] = {-1, -1};
        if (outputGone) {
            // A pipe whose reader has left: every write to it fails (or signals).
            QVERIFY(::pipe2(out, O_CLOEXEC) == 0);
            ::close(out[0]);
            const int writeEnd = out[1];
            board.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
        }
        board.start(QStringLiteral(BOARDSIM), {QStringLiteral("--link"), link,
                                               QStringLiteral("--value"), QStringLiteral("0=321")});
        QVERIFY(board.waitForStarted(5000));
        if (outputGone)
            ::close(out[1]);
        QTRY_VERIFY(QFileInfo(link).isSymLink());
        const int fd = ::open(link.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        QVERIFY(fd >= 0);
        const QByteArray reply = BoardSim::reply(0, 321);
        for (int i = 0; i < 3; ++i) { // each command printed, or tried to be
            QVERIFY(sendAll(fd, "adc_get  0\r"));
            QCOMPARE(readBytes(fd, reply.size(), 5000), reply);
        }
        ::close(fd);

        if (signal == 0)
            board.write("quit\n");
        else
            ::kill(pid_t(board.processId()), signal);
        QVERIFY(board.waitForFinished(5000));
        QCOMPARE(board.exitStatus(), QProcess::NormalExit);
        QCOMPARE(board.exitCode(), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    // --help lists every option and command on standard output; a wrong option is an error.
    void help_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QList<QByteArray>>("printed"); // on stdout when 0, else on stderr
        const QList<QByteArray> everything{
            "--link PATH",   "--device PATH", "--value CH=V", "--ramp", "--mode MODE", "late:MS",
            "--replay FILE", "unasked TEXT",  "hangup",       "replug", "quit"};
        QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << everything;
        QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << 0 << everything;
        QTest::newRow("after other options")
            << QStringList{QStringLiteral("--device"), QStringLiteral("/nonexistent"),
                           QStringLiteral("--help")}
            << 0 << everything;
        QTest::newRow("an unknown option") << QStringList{QStringLiteral("--bogus")} << 2
                                           << QList<QByteArray>{"usage: tarn-boardsim", "--help"};
    }

    void help()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QList<QByteArray>, printed);
        QProcess sim;
        sim.start(QStringLiteral(BOARDSIM), arguments);
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitCode(), status);
        const QByteArray text =
            status == 0 ? sim.readAllStandardOutput() : sim.readAllStandardError();
        for (const QByteArray &part : printed)
            QVERIFY2(text.contains(part), part.constData());
    }

    // Input that never ends its line (a binary file, another program's output) is let go as
    // it comes: kept, it grew the memory, and searching it took minutes before the next line.
    void aLineWithoutEnd()
    {
        QProcess sim;
        sim.start(QStringLiteral(BOARDSIM));
        QVERIFY(sim.waitForStarted(5000));
        sim.write(QByteArray(32 << 20, 'x') + "\nquit\n");
        QVERIFY(sim.waitForFinished(5000));
        QCOMPARE(sim.exitCode(), 0);
        QCOMPARE(sim.readAllStandardError(),
                 QByteArray("a line of more than 4096 bytes, ignored\n"));
    }
};

QTEST_MAIN(TestBoardSim)
#include "test_boardsim.moc"
