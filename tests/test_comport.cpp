// The Windows panel end to end: the real window and the real Win32 control on COM1, which the
// Wine test set-up (.ci/windows-test) maps to a link to the simulator's pseudo-terminal.
//
// The set-up is reached through files in TARN_WINE_DIR: a line "plug" appended to `control`
// starts a fresh simulator N and points COM1 at it, then `events` says "plugged N"; lines
// appended to simN.in are the simulator's commands, simN.out is what it prints.
#include "additions.h"
#include "support.h"
#include "tarn_simple.h"
#include "wincontrol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <windows.h>

static QString wineDir(const QString &name)
{
    return qEnvironmentVariable("TARN_WINE_DIR") + u'/' + name;
}

static void append(const QString &file, const QByteArray &line)
{
    QFile f(wineDir(file));
    QVERIFY(f.open(QIODevice::Append));
    f.write(line + '\n');
}

static QByteArray contents(const QString &file)
{
    QFile f(wineDir(file));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

static bool underWine()
{
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

class TestComPort : public QObject
{
    Q_OBJECT

    int board = 0; // the simulator now on COM1
    std::unique_ptr<TARN_Simple> w;

    void plugIn()
    {
        const int next = board + 1;
        append(QStringLiteral("control"), "plug");
        QTRY_VERIFY_WITH_TIMEOUT(contents(QStringLiteral("events"))
                                     .contains("plugged " + QByteArray::number(next) + '\n'),
                                 20000);
        board = next;
    }
    void sim(const QByteArray &command) { append(QStringLiteral("sim%1.in").arg(board), command); }
    QByteArray log() const { return contents(QStringLiteral("sim%1.out").arg(board)); }
    // The commands the simulator has logged: whole lines only, as one may be half written.
    static QList<QByteArray> commandsIn(const QByteArray &log)
    {
        QList<QByteArray> lines = log.split('\n');
        lines.removeLast(); // what follows the last line feed
        QList<QByteArray> received;
        for (const QByteArray &line : std::as_const(lines))
            if (line.startsWith("< "))
                received << line.mid(2);
        return received;
    }
    QList<QByteArray> commands() const { return commandsIn(log()); }
    qsizetype reads() const
    {
        qsizetype n = 0;
        for (const QByteArray &c : commands())
            n += c.startsWith("adc_get");
        return n;
    }
    bool showsReading() const { return w->VALUE_Text->text() == QStringLiteral("321"); }

private slots:
    void init()
    {
        plugIn();
        w = std::make_unique<TARN_Simple>();
        w->show();
    }
    void cleanup() { w.reset(); }

    void pollsTheBoard()
    {
        w->OpenPort->click();
        QTRY_VERIFY(showsReading());
        QTRY_VERIFY(commands().size() >= 41);

        // A figure, not a check: ticks and this process's processor use over five seconds.
        const qsizetype before = reads();
        QElapsedTimer clock;
        clock.start();
        const double cpu = cpuShareWhileIdle(5000);
        const double ticks = double(reads() - before) * 1000.0 / double(clock.elapsed());
        qInfo("polling COM1 under Wine: %.2f ticks/s, processor %.1f%% of one core", ticks,
              cpu * 100.0);

        sim("value 0 -5");
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("-5"));
        w->close();
        QVERIFY(!w->serial->portOpen());

        // The read command of the last tick reached the simulator before its reply left; its
        // output command may still be on its way.
        QByteArray settled;
        const auto wholeTicks = [&] {
            settled = log();
            return settled.endsWith('\n') && commandsIn(settled).size() % 2 == 1;
        };
        QTRY_VERIFY(wholeTicks());
        const QList<QByteArray> received = commandsIn(settled);
        QVERIFY(!received.isEmpty());
        QCOMPARE(received.first(), QByteArray("bit_set 9 1"));
        QCOMPARE(received.size() % 2, 1); // each tick a read and an output command, whole
        static const QRegularExpression output(QStringLiteral("^bit_set [0-8] [01]$"));
        for (qsizetype i = 1; i < received.size(); i += 2) {
            QCOMPARE(received[i], QByteArray("adc_get  0"));
            QVERIFY2(output.match(QString::fromLatin1(received[i + 1])).hasMatch(),
                     received[i + 1]);
        }
        // Nothing but whole commands: a line feed or a stray byte would print a line of its own.
        const QList<QByteArray> printed = settled.split('\n');
        QCOMPARE(printed.size(), received.size() + 2); // "board on ...", the commands, ""
    }

    void silentBoard()
    {
        w->OpenPort->click();
        QTRY_VERIFY(showsReading());
        sim("mode silent");
        QElapsedTimer clock;
        clock.start();
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
        const qint64 shownAfter = clock.elapsed();
        QCOMPARE(w->VALUE_Text->toolTip(), QStringLiteral("no reply from the board"));
        QVERIFY(w->refresh_inputs->isActive());

        // One attempt a tick and no output command: the read commands follow each other. From
        // the silent tick's read command on, which is logged once "X" shows.
        const auto endsWithRead = [this] {
            const QList<QByteArray> logged = commands();
            return !logged.isEmpty() && logged.last().startsWith("adc_get");
        };
        QTRY_VERIFY(endsWithRead());
        const qsizetype before = commands().size();
        QTRY_VERIFY(commands().size() >= before + 6);
        const QList<QByteArray> silent = commands().mid(before);
        QCOMPARE(repeats(silent), silent.size() - 1);
        // The wait blocks in the system: a wait that spun would burn its 200 ms of every tick.
        const double waiting = cpuShareWhileIdle(2000);
        qInfo("polling a silent board: processor %.1f%% of one core", waiting * 100.0);
        QVERIFY(waiting < 0.25);
        qInfo("silent board: \"X\" %lld ms after the board fell silent (the simulator takes up "
              "to 100 ms to hear of it)",
              shownAfter);

        sim("mode normal");
        QTRY_VERIFY(showsReading());
        QVERIFY(w->refresh_inputs->isActive());
    }

    void unplug_data()
    {
        QTest::addColumn<bool>("whileWaiting");
        QTest::newRow("while waiting for a reply") << true;
        QTest::newRow("between two exchanges") << false;
    }
    void unplug()
    {
        QFETCH(bool, whileWaiting);
        w->OpenPort->click();
        QTRY_VERIFY(showsReading());
        if (whileWaiting)
            sim("mode silent");
        sim("hangup");
        QTRY_COMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
        QCOMPARE(w->VALUE_Text->toolTip(),
                 QStringLiteral("COM1: the port is gone (board unplugged?)"));
        QVERIFY(!w->refresh_inputs->isActive());
        QVERIFY(!w->serial->portOpen());
        QVERIFY(w->isVisible());
        const double idle = cpuShareWhileIdle(1000);
        qInfo("after the unplug: processor %.1f%% of one core", idle * 100.0);
        QVERIFY(idle < 0.25); // Wine's own upkeep costs a few percent; a busy loop, a core

        plugIn(); // back again, as COM1
        w->OpenPort->click();
        QVERIFY(w->serial->portOpen());
        QTRY_VERIFY(showsReading());
    }

    // A port missing from the registry's list of ports, as some virtual-port drivers leave it,
    // opens by its DOS name: named by --port it is found as typing its number finds it. COM12 is
    // taken out of the list for the test (the list is made afresh at each start of Wine).
    void portTheRegistryLacks()
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0,
                          KEY_QUERY_VALUE | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
            QSKIP("the registry's list of ports cannot be changed here");
        auto closeKey = qScopeGuard([key] { RegCloseKey(key); });
        std::wstring listed;
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD nameLength = 256;
            wchar_t port[32] = {};
            DWORD bytes = sizeof port - sizeof *port;
            if (RegEnumValueW(key, i, name, &nameLength, nullptr, nullptr,
                              reinterpret_cast<BYTE *>(port), &bytes) != ERROR_SUCCESS)
                break;
            if (std::wstring(port) == L"COM12")
                listed = name;
        }
        QVERIFY2(!listed.empty(), "the set-up lists COM12");
        QCOMPARE(RegDeleteValueW(key, listed.c_str()), LSTATUS(ERROR_SUCCESS));
        auto relist = qScopeGuard([&] {
            RegSetValueExW(key, listed.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(L"COM12"),
                           sizeof L"COM12");
        });

        QCOMPARE(w->serial->portList().value(11), QStringLiteral("COM12"));
        auto *additions = new panel::Additions(w.get());
        additions->setPortName(QStringLiteral("COM12"));
        w->OpenPort->click();
        QVERIFY2(w->serial->portOpen(), qPrintable(w->VALUE_Text->toolTip()));
        QCOMPARE(w->serial->commPort(), qint16(12));
        QTRY_VERIFY(showsReading());
    }

    // Past COM9 a port opens only by its \\.\ name; the set-up maps COM12 to the same board.
    void portPastCom9()
    {
        w->ComSel->setText(QStringLiteral("12"));
        w->OpenPort->click();
        QVERIFY2(w->serial->portOpen(), qPrintable(w->VALUE_Text->toolTip()));
        QTRY_VERIFY(showsReading());
        QTRY_VERIFY(!commands().isEmpty());
        QCOMPARE(commands().first(), QByteArray("bit_set 9 1"));
    }

    void bytesBeforeOpenAreDiscarded()
    {
        // Made sure they wait on the port before the panel opens it, on a line already set raw
        // (a fresh terminal holds a line without its ending back from the count).
        HANDLE port = CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        QVERIFY(port != INVALID_HANDLE_VALUE);
        auto closePort = qScopeGuard([port] { CloseHandle(port); });
        DCB line{};
        line.DCBlength = sizeof line;
        QVERIFY(GetCommState(port, &line) && SetCommState(port, &line));
        sim("unasked ADC0:999 stale bytes"); // 20 bytes, without the reply's ending
        COMSTAT state{};
        DWORD errors = 0;
        QTRY_VERIFY((ClearCommError(port, &errors, &state), state.cbInQue >= 20));
        closePort.dismiss();
        CloseHandle(port);

        w->OpenPort->click();
        QCOMPARE(w->serial->inBufferCount(), qint16(0));
        QTRY_VERIFY(showsReading());
        QTRY_VERIFY(commands().size() >= 9);
        QCOMPARE(repeats(commands()), 0); // the first reply was read clean
    }

    void portHeldByAnotherProgram()
    {
        QProcess holder;
        holder.start(QCoreApplication::applicationDirPath() + QStringLiteral("/holdport.exe"),
                     {QStringLiteral("1")});
        auto release = qScopeGuard([&] {
            holder.closeWriteChannel(); // the other program lets go
            const StallWatchdog::LongWait patience(20000);
            holder.waitForFinished(20000);
        });
        // Wine takes seconds to start it, more on a busy machine.
        QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine(), 20000);
        QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

        w->OpenPort->click();
        if (underWine())
            QEXPECT_FAIL("", "Wine lets a second program open a COM port held with share mode 0",
                         Abort);
        QCOMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
        QCOMPARE(w->VALUE_Text->toolTip(), QStringLiteral("COM1: port in use by another program"));
        QVERIFY(!w->serial->portOpen());
        QVERIFY(!w->refresh_inputs->isActive());

        release.dismiss();
        holder.closeWriteChannel();
        {
            const StallWatchdog::LongWait patience(20000);
            QVERIFY(holder.waitForFinished(20000));
        }
        QCOMPARE(holder.exitCode(), 0);
        w->OpenPort->click();
        QTRY_VERIFY(showsReading());
    }

    // What Wine cannot show: the errors Windows gives an opening, as the tooltip names them.
    void openFailures_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("cause");
        QTest::newRow("held by another program (Windows)")
            << int(ERROR_ACCESS_DENIED) << "port in use by another program";
        QTest::newRow("held, as a sharing violation")
            << int(ERROR_SHARING_VIOLATION) << "port in use by another program";
        QTest::newRow("no such device") << int(ERROR_FILE_NOT_FOUND) << "no such port";
        QTest::newRow("no such path") << int(ERROR_PATH_NOT_FOUND) << "no such port";
        QTest::newRow("anything else, with the system's words")
            << int(ERROR_GEN_FAILURE) << "error 31";
    }
    void openFailures()
    {
        QFETCH(int, error);
        QFETCH(QString, cause);
        QVERIFY2(board::WinControl::openFailure(DWORD(error)).startsWith(cause),
                 qPrintable(board::WinControl::openFailure(DWORD(error))));
    }

    void portsThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("cause");
        QTest::newRow("no such port") << "200"
                                      << "COM200: no such port";
        QTest::newRow("port 0") << "0"
                                << "no serial port 0";
        QTest::newRow("past COM256, none there") << "300"
                                                 << "COM300: no such port";
        QTest::newRow("past COM4096") << "4097"
                                      << "no serial port 4097";
    }
    void portsThatCannotBeOpened()
    {
        QFETCH(QString, typed);
        QFETCH(QString, cause);
        w->ComSel->setText(typed);
        w->OpenPort->click();
        QCOMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
        QCOMPARE(w->VALUE_Text->toolTip(), cause);
        QVERIFY(!w->serial->portOpen());
        w->ComSel->setText(QStringLiteral("1")); // the number is taken afresh at each OPEN
        w->OpenPort->click();
        QTRY_VERIFY(showsReading());
    }

    void tooltipListsTheSystemsPorts()
    {
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), w->ComSel->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(w->ComSel, &help);
        // Wine may add ports of its own for the machine's serial devices, after COM1.
        qInfo("ComSel's tooltip: %s", qPrintable(w->ComSel->toolTip().replace(u'\n', u';')));
        const QStringList lines = w->ComSel->toolTip().split(u'\n');
        QCOMPARE(lines.first(), QStringLiteral("1 = COM1"));
        for (const QString &line : lines)
            QVERIFY2(QRegularExpression(QStringLiteral("^(\\d+) = COM\\1$")).match(line).hasMatch(),
                     qPrintable(line));
    }
};

QTEST_MAIN(TestComPort)
#include "test_comport.moc"
