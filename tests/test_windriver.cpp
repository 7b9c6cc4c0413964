// The Windows control on what real drivers answer, as Microsoft documents them: a scripted
// driver under the control's Win32 calls plays what no port on a test machine can (a driver
// that holds a write, each error an unplug gives, a refused call on a healthy port, one that
// refuses every call, ports past COM256, a registry that fails or never ends). The real window
// runs on top; its ticks are called one by one, and the driver keeps the system's clock.
#include "support.h"
#include "tarn_simple.h"
#include "win32.h"
#include "wincontrol.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <map>
#include <set>

namespace {

enum class Call { Write, Count, Wait, Read };

// One board on COM ports of its own: it answers each read command with a reading of 321, at
// once, only while the control waits, or one byte for each wait, and its driver fails as it is
// told to.
class ScriptedDriver : public board::Win32
{
public:
    enum class Writes { Taken, HeldUntilTimeout, KeptInBuffer };
    enum class Answers { AtOnce, WhileWaiting, ByteByByte };

    std::set<int> ports{1};
    Writes writes = Writes::Taken;
    Answers answers = Answers::AtOnce;
    std::map<Call, DWORD> refuse; // calls refused (on a healthy port) with this error
    QList<std::pair<QString, QString>> registry{{"\\Device\\Serial0", "COM1"}};
    std::map<DWORD, LSTATUS> registryErrors; // the walk's indexes that fail, and how
    bool registryMoreDataForever = false;    // every value answers "more data", however far
    ULONGLONG clock = 0;                     // the system's milliseconds; blocking calls add theirs

    int opens = 0, closes = 0, calls = 0, registryCalls = 0;
    QString opened;         // the last path the control opened
    DWORD longestBlock = 0; // the longest the driver kept one call, in ms, as it was scripted
    QByteArray sent;        // every byte the driver took
    // Reads on the gone port succeed with nothing, as Wine reads a hung-up pseudo-terminal.
    bool goneReadsEmpty = false;

    // From the next call of this kind on, every call on the port fails with `error`, as a
    // driver answers after a surprise removal, until the board is plugged back.
    void unplug(DWORD error, Call at)
    {
        m_goneError = error;
        m_goneAt = at;
        m_goneArmed = true;
    }
    void plugBack()
    {
        m_goneArmed = false;
        m_gone = false;
    }

    HANDLE CreateFileW(const wchar_t *path, DWORD, DWORD share) override
    {
        const QString name = QString::fromWCharArray(path);
        bool number = false;
        const int n =
            name.startsWith(QStringLiteral("\\\\.\\COM")) ? name.mid(7).toInt(&number) : 0;
        if (!number || !ports.count(n) || m_gone || share != 0)
            return fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
        ++opens;
        opened = name;
        m_in.clear();
        m_outQueue = 0;
        m_handle = reinterpret_cast<HANDLE>(quintptr(0x1000 + opens));
        return m_handle;
    }
    BOOL CloseHandle(HANDLE port) override
    {
        if (port != m_handle)
            return fail(ERROR_INVALID_HANDLE);
        ++closes;
        m_handle = nullptr;
        return TRUE;
    }
    BOOL GetCommState(HANDLE port, DCB *line) override
    {
        if (!live(port))
            return FALSE;
        *line = m_line;
        return TRUE;
    }
    BOOL SetCommState(HANDLE port, DCB *line) override
    {
        if (!live(port))
            return FALSE;
        m_line = *line;
        return TRUE;
    }
    BOOL SetCommTimeouts(HANDLE port, COMMTIMEOUTS *timeouts) override
    {
        if (!live(port))
            return FALSE;
        m_timeouts = *timeouts;
        return TRUE;
    }
    BOOL PurgeComm(HANDLE port, DWORD what) override
    {
        if (!live(port))
            return FALSE;
        if (what & PURGE_RXCLEAR)
            m_in.clear();
        if (what & PURGE_TXCLEAR)
            m_outQueue = 0;
        return TRUE;
    }
    BOOL WriteFile(HANDLE port, const void *bytes, DWORD count, DWORD *written) override
    {
        *written = 0;
        if (!live(port, Call::Write))
            return FALSE;
        if (writes == Writes::HeldUntilTimeout) {
            // the write's total timeout passes, and it completes with what it took: nothing
            block(m_timeouts.WriteTotalTimeoutConstant +
                  m_timeouts.WriteTotalTimeoutMultiplier * count);
            return TRUE;
        }
        const QByteArray text(static_cast<const char *>(bytes), qsizetype(count));
        sent += text;
        *written = count;
        if (writes == Writes::KeptInBuffer) {
            // done once the bytes are in the driver's buffer, which the board no longer empties
            m_outQueue += count;
            return TRUE;
        }
        if (text.startsWith("adc_get"))
            m_pendingReply = true;
        if (answers == Answers::AtOnce)
            deliver();
        return TRUE;
    }
    BOOL ReadFile(HANDLE port, void *bytes, DWORD count, DWORD *got) override
    {
        *got = 0;
        const bool immediate = m_timeouts.ReadIntervalTimeout == MAXDWORD &&
                               m_timeouts.ReadTotalTimeoutConstant == 0 &&
                               m_timeouts.ReadTotalTimeoutMultiplier == 0;
        if (!live(port, immediate ? Call::Read : Call::Wait)) {
            if (!m_gone || !goneReadsEmpty)
                return FALSE;
            m_in.clear(); // what was counted went with the device
            return TRUE;
        }
        if (!immediate && DWORD(m_in.size()) < count) {
            deliver();
            if (DWORD(m_in.size()) < count) // nothing more comes: the total timeout passes
                block(m_timeouts.ReadTotalTimeoutConstant);
        }
        *got = DWORD(qMin<qsizetype>(count, m_in.size()));
        memcpy(bytes, m_in.constData(), *got);
        m_in.remove(0, *got);
        return TRUE;
    }
    BOOL ClearCommError(HANDLE port, DWORD *errors, COMSTAT *state) override
    {
        if (!live(port, Call::Count))
            return FALSE;
        *errors = 0;
        *state = COMSTAT{};
        state->cbInQue = DWORD(m_in.size());
        state->cbOutQue = m_outQueue;
        return TRUE;
    }
    void Sleep(DWORD ms) override { block(ms); }
    ULONGLONG GetTickCount64() override { return clock; }
    DWORD GetLastError() override { return m_error; }

    LSTATUS RegOpenKeyExW(HKEY, const wchar_t *, HKEY *key) override
    {
        *key = reinterpret_cast<HKEY>(quintptr(0x2000));
        return ERROR_SUCCESS;
    }
    LSTATUS RegEnumValueW(HKEY, DWORD index, wchar_t *name, DWORD *nameLength, DWORD *type,
                          BYTE *data, DWORD *dataBytes) override
    {
        if (++registryCalls > kRegistryRunaway)
            return ERROR_NO_MORE_ITEMS; // a walk that never ends: stopped, for the test to fail
        if (registryMoreDataForever)
            return ERROR_MORE_DATA;
        if (registryErrors.count(index))
            return registryErrors.at(index);
        if (index >= DWORD(registry.size()))
            return ERROR_NO_MORE_ITEMS;
        const auto &[device, port] = registry[index];
        *nameLength = DWORD(device.toWCharArray(name));
        name[*nameLength] = 0;
        auto *text = reinterpret_cast<wchar_t *>(data);
        const DWORD length = DWORD(port.toWCharArray(text));
        text[length] = 0;
        *dataBytes = (length + 1) * sizeof(wchar_t);
        *type = REG_SZ;
        return ERROR_SUCCESS;
    }
    LSTATUS RegCloseKey(HKEY) override { return ERROR_SUCCESS; }

    static constexpr int kRegistryRunaway = 1 << 22;

private:
    BOOL fail(DWORD error)
    {
        m_error = error;
        return FALSE;
    }
    bool live(HANDLE port, std::optional<Call> call = std::nullopt)
    {
        ++calls;
        if (port == nullptr || port != m_handle)
            return fail(ERROR_INVALID_HANDLE);
        if (m_goneArmed && call == m_goneAt)
            m_gone = true;
        if (m_gone)
            return fail(m_goneError);
        if (call && refuse.count(*call))
            return fail(refuse.at(*call));
        return true;
    }
    void block(DWORD ms)
    {
        longestBlock = qMax(longestBlock, ms);
        clock += ms;
        ::Sleep(ms);
    }
    void deliver()
    {
        if (m_pendingReply) {
            m_pendingReply = false;
            (answers == Answers::ByteByByte ? m_coming : m_in) += "ADC0:321\r\n   >";
        }
        if (!m_coming.isEmpty()) {
            m_in += m_coming.front();
            m_coming.remove(0, 1);
        }
    }

    HANDLE m_handle = nullptr;
    DWORD m_error = 0;
    DCB m_line{};
    COMMTIMEOUTS m_timeouts{};
    QByteArray m_in;
    QByteArray m_coming; // a reply that arrives byte by byte
    DWORD m_outQueue = 0;
    bool m_pendingReply = false;
    bool m_gone = false, m_goneArmed = false;
    DWORD m_goneError = 0;
    Call m_goneAt = Call::Write;
};

} // namespace

Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(ScriptedDriver::Writes)
Q_DECLARE_METATYPE(ScriptedDriver::Answers)

class TestWinDriver : public QObject
{
    Q_OBJECT

    std::shared_ptr<ScriptedDriver> driver;
    std::unique_ptr<TARN_Simple> w;

    void open(const QString &port = QStringLiteral("1"))
    {
        w->ComSel->setText(port);
        w->OpenPort->click();
    }
    // One tick, called as the timer calls it; what the window shows after it.
    QString tick()
    {
        w->refresh_inputs_Timer();
        return w->VALUE_Text->text();
    }
    QString cause() const { return w->VALUE_Text->toolTip(); }

private slots:
    void init()
    {
        driver = std::make_shared<ScriptedDriver>();
        w = std::make_unique<TARN_Simple>(std::make_unique<board::WinControl>(driver));
    }
    void cleanup()
    {
        w.reset();
        driver.reset();
    }

    void pollsTheBoard()
    {
        open();
        QCOMPARE(driver->opened, QStringLiteral("\\\\.\\COM1"));
        QCOMPARE(tick(), QStringLiteral("321"));
        QCOMPARE(tick(), QStringLiteral("321"));
        QVERIFY(driver->sent.startsWith("bit_set 9 1\radc_get  0\rbit_set "));
        driver->answers = ScriptedDriver::Answers::WhileWaiting;
        QCOMPARE(tick(), QStringLiteral("321"));
    }

    // The board stops reading: the driver either holds the write until its timeout, or takes
    // the bytes into its own buffer and never gets them out. Either way the tick ends within
    // the write's bound and the port is given up as taking no data.
    void boardTakesNoData_data()
    {
        QTest::addColumn<ScriptedDriver::Writes>("writes");
        QTest::newRow("write held until its timeout") << ScriptedDriver::Writes::HeldUntilTimeout;
        QTest::newRow("write done into the driver's buffer")
            << ScriptedDriver::Writes::KeptInBuffer;
    }
    void boardTakesNoData()
    {
        QFETCH(ScriptedDriver::Writes, writes);
        open();
        QCOMPARE(tick(), QStringLiteral("321"));
        driver->writes = writes;
        QCOMPARE(tick(), QStringLiteral("X"));
        QCOMPARE(cause(), QStringLiteral("COM1: the board takes no data"));
        QVERIFY2(driver->longestBlock <= 200, qPrintable(QString::number(driver->longestBlock)));
        QVERIFY(!w->serial->portOpen());
        QVERIFY(!w->refresh_inputs->isActive());
        QCOMPARE(driver->closes, 1);
    }

    // Each error a driver gives after a surprise removal, at each call of the tick that can
    // meet it: named as an unplug, the port closed once, and OPEN works once it is back.
    void unplugged_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<Call>("at");
        const std::pair<DWORD, const char *> codes[] = {
            {ERROR_ACCESS_DENIED, "access denied"},
            {ERROR_INVALID_HANDLE, "invalid handle"},
            {ERROR_BAD_COMMAND, "bad command"},
            {ERROR_GEN_FAILURE, "device not functioning"},
            {433, "no such device"}, // ERROR_NO_SUCH_DEVICE,
            {ERROR_OPERATION_ABORTED, "operation aborted"},
            {ERROR_DEVICE_NOT_CONNECTED, "device not connected"},
            {ERROR_DEVICE_REMOVED, "device removed"},
            {ERROR_NOT_READY, "not ready (Wine)"},
            {ERROR_BROKEN_PIPE, "broken pipe (Wine)"},
        };
        const std::pair<Call, const char *> calls[] = {
            {Call::Write, "write"}, {Call::Count, "count"}, {Call::Wait, "wait"}};
        for (const auto &[code, name] : codes)
            for (const auto &[call, where] : calls)
                QTest::addRow("%s (%lu) at a %s", name, code, where) << int(code) << call;
    }
    void unplugged()
    {
        QFETCH(int, error);
        QFETCH(Call, at);
        open();
        QCOMPARE(tick(), QStringLiteral("321"));
        driver->answers = ScriptedDriver::Answers::WhileWaiting; // the tick reaches its wait
        driver->unplug(DWORD(error), at);
        QCOMPARE(tick(), QStringLiteral("X"));
        QCOMPARE(cause(), QStringLiteral("COM1: the port is gone (board unplugged?)"));
        QVERIFY(!w->serial->portOpen());
        QVERIFY(!w->refresh_inputs->isActive());

        driver->plugBack();
        open();
        QVERIFY(w->serial->portOpen());
        QCOMPARE(tick(), QStringLiteral("321"));
        QCOMPARE(driver->closes, 1);
        QCOMPARE(driver->opens, 2);
    }

    // Unplugged between the count and the read, where the read finds nothing of the reply: the
    // byte the wait took is no short reply, and no box opens.
    void unpluggedBetweenCountAndRead()
    {
        open();
        QCOMPARE(tick(), QStringLiteral("321"));
        driver->answers = ScriptedDriver::Answers::WhileWaiting; // the wait takes the first byte
        driver->goneReadsEmpty = true;
        driver->unplug(ERROR_NOT_READY, Call::Read);
        QStringList boxes;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&boxes] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                boxes << box->text();
                box->button(QMessageBox::Ok)->click();
            }
        });
        watch.start(5);
        QCOMPARE(tick(), QStringLiteral("X"));
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(u'\n')));
        QCOMPARE(cause(), QStringLiteral("COM1: the port is gone (board unplugged?)"));
        QVERIFY(!w->serial->portOpen());
        QVERIFY(!w->refresh_inputs->isActive());
    }

    // A driver that refuses a call on a healthy port fails that tick only: "X" with the
    // system's words, the port kept, and the next tick reads again. Nothing is retried at once.
    void refusedCallOnAHealthyPort_data()
    {
        QTest::addColumn<Call>("call");
        QTest::addColumn<int>("error");
        QTest::newRow("count refused") << Call::Count << int(ERROR_INVALID_PARAMETER);
        QTest::newRow("write refused") << Call::Write << int(ERROR_INVALID_PARAMETER);
        QTest::newRow("wait refused") << Call::Wait << int(ERROR_IO_DEVICE);
        QTest::newRow("read refused") << Call::Read << int(ERROR_IO_DEVICE);
    }
    void refusedCallOnAHealthyPort()
    {
        QFETCH(Call, call);
        QFETCH(int, error);
        open();
        if (call == Call::Wait)
            driver->answers = ScriptedDriver::Answers::WhileWaiting;
        for (int t = 0; t < 6; ++t) {
            const bool refused = t % 2 == 1;
            if (refused)
                driver->refuse[call] = DWORD(error);
            else
                driver->refuse.clear();
            const int callsBefore = driver->calls;
            const QString shown = tick();
            QCOMPARE(shown, refused ? QStringLiteral("X") : QStringLiteral("321"));
            if (refused) {
                QVERIFY2(cause().startsWith(QStringLiteral("COM1: error %1: ").arg(error)),
                         qPrintable(cause()));
                QVERIFY(driver->calls - callsBefore < 10);
            }
            QVERIFY(w->serial->portOpen());
            QVERIFY(w->refresh_inputs->isActive());
        }
        QCOMPARE(driver->closes, 0);
    }

    // A driver that answers an unplug with a code of its own (or a port that goes bad) refuses
    // every call: a refusal then success keeps the port, refusals that go on give it up once,
    // with the last error and why, and OPEN opens it afresh and polls again.
    void portThatKeepsFailing_data()
    {
        QTest::addColumn<Call>("call");
        QTest::newRow("every write refused") << Call::Write;
        QTest::newRow("every count refused") << Call::Count;
        QTest::newRow("every wait refused") << Call::Wait;
        QTest::newRow("every read refused") << Call::Read;
    }
    void portThatKeepsFailing()
    {
        QFETCH(Call, call);
        constexpr int giveUp = board::WinControl::kRefusalsToGiveUp;
        open();
        if (call == Call::Wait)
            driver->answers = ScriptedDriver::Answers::WhileWaiting;
        // Refused just short of giving up, then a reading: the count starts again.
        driver->refuse[call] = ERROR_IO_DEVICE;
        for (int t = 1; t < giveUp; ++t)
            QCOMPARE(tick(), QStringLiteral("X"));
        driver->refuse.clear();
        QCOMPARE(tick(), QStringLiteral("321"));

        driver->refuse[call] = ERROR_IO_DEVICE;
        for (int t = 1; t < giveUp; ++t) {
            QCOMPARE(tick(), QStringLiteral("X"));
            QVERIFY2(cause().startsWith(QStringLiteral("COM1: error 1117: ")), qPrintable(cause()));
            QVERIFY(w->serial->portOpen());
            QVERIFY(w->refresh_inputs->isActive());
        }
        QCOMPARE(driver->closes, 0);
        QCOMPARE(tick(), QStringLiteral("X"));
        QVERIFY2(cause().startsWith(QStringLiteral("COM1: error 1117: ")), qPrintable(cause()));
        QVERIFY2(cause().endsWith(QStringLiteral("(the port kept failing and was closed)")),
                 qPrintable(cause()));
        QVERIFY(!w->serial->portOpen());
        QVERIFY(!w->refresh_inputs->isActive());
        QCOMPARE(driver->closes, 1);
        const QString givenUp = cause();
        QCOMPARE(tick(), QStringLiteral("X")); // a tick queued before the stop
        QCOMPARE(cause(), givenUp);
        QCOMPARE(driver->closes, 1);

        // OPEN opens afresh, while the driver still refuses, and again once it answers.
        const int opens = driver->opens;
        open();
        QCOMPARE(driver->opens, opens + 1);
        QVERIFY(w->serial->portOpen());
        QVERIFY(w->refresh_inputs->isActive());
        driver->refuse.clear();
        QCOMPARE(tick(), QStringLiteral("321"));
        QCOMPARE(cause(), QString());
    }

    // Refusals now and then on a port where nothing arrives (a silent board) are not a port
    // that keeps failing: a second between two of them starts the count afresh.
    void refusalsFarApartKeepThePort()
    {
        constexpr int giveUp = board::WinControl::kRefusalsToGiveUp;
        open();
        driver->refuse[Call::Write] = ERROR_IO_DEVICE;
        for (int t = 0; t < 3 * giveUp; ++t) {
            driver->clock += board::WinControl::kRefusalGapMs;
            QCOMPARE(tick(), QStringLiteral("X"));
            QVERIFY(w->serial->portOpen());
        }
        QCOMPARE(driver->closes, 0);
        // and close together they still give it up
        for (int t = 0; t < giveUp; ++t)
            tick();
        QVERIFY(!w->serial->portOpen());
    }

    // A driver that refuses every other tick, on a board whose reply comes all at once (the
    // read takes it) or byte by byte (each wait takes one): every reply starts the count
    // afresh, so the port is kept however long that goes on.
    void refusalsBetweenReplies_data()
    {
        QTest::addColumn<ScriptedDriver::Answers>("answers");
        QTest::newRow("reply at once") << ScriptedDriver::Answers::AtOnce;
        QTest::newRow("reply byte by byte") << ScriptedDriver::Answers::ByteByByte;
    }
    void refusalsBetweenReplies()
    {
        QFETCH(ScriptedDriver::Answers, answers);
        open();
        driver->answers = answers;
        for (int t = 0; t < 2 * board::WinControl::kRefusalsToGiveUp; ++t) {
            driver->refuse[Call::Write] = ERROR_IO_DEVICE;
            QCOMPARE(tick(), QStringLiteral("X"));
            driver->refuse.clear();
            QCOMPARE(tick(), QStringLiteral("321"));
            QVERIFY2(w->serial->portOpen(),
                     qPrintable(QStringLiteral("round %1: ").arg(t) + cause()));
        }
        QCOMPARE(driver->closes, 0);
    }

    // The refusal gap is timed by the system's clock: it must count milliseconds. Both clocks
    // read across one sleep (GetTickCount64 steps by up to 16 ms).
    void systemClockCountsMilliseconds()
    {
        const std::shared_ptr<board::Win32> system = board::systemWin32();
        constexpr DWORD sleepMs = 300;
        const ULONGLONG before = system->GetTickCount64();
        QElapsedTimer elapsed;
        elapsed.start();
        ::Sleep(sleepMs);
        const ULONGLONG after = system->GetTickCount64();
        const qint64 passed = elapsed.elapsed();
        const qint64 counted = qint64(after - before);
        QVERIFY2(counted >= sleepMs - 32 && counted <= passed + 32,
                 qPrintable(QStringLiteral("%1 counted over %2 ms").arg(counted).arg(passed)));
    }

    void portNumbers_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("cause"); // empty: it opens and polls
        QTest::newRow("COM12") << "12" << QString();
        QTest::newRow("COM300") << "300" << QString();
        QTest::newRow("COM4096, the last Windows arbitrates") << "4096" << QString();
        QTest::newRow("COM301, which the system lacks") << "301"
                                                        << "COM301: no such port";
        QTest::newRow("past COM4096") << "4097"
                                      << "no serial port 4097";
    }
    void portNumbers()
    {
        QFETCH(QString, typed);
        QFETCH(QString, cause);
        driver->ports = {1, 12, 300, 4096};
        open(typed);
        if (!cause.isEmpty()) {
            QCOMPARE(w->VALUE_Text->text(), QStringLiteral("X"));
            QCOMPARE(this->cause(), cause);
            QVERIFY(!w->serial->portOpen());
            return;
        }
        QVERIFY(w->serial->portOpen());
        QCOMPARE(driver->opened, QStringLiteral("\\\\.\\COM") + typed);
        QCOMPARE(tick(), QStringLiteral("321"));
    }

    // The walk behind ComSel's tooltip, with the second of three values failing: a value too
    // long for the walk's buffers is passed over and the ports after it still listed; any
    // other error ends the walk there.
    void portListOnAFailingValue_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("calls");
        QTest::newRow("access denied") << int(ERROR_ACCESS_DENIED) << "1 = COM1" << 2;
        QTest::newRow("key deleted") << int(ERROR_KEY_DELETED) << "1 = COM1" << 2;
        QTest::newRow("more data: a name or data too long")
            << int(ERROR_MORE_DATA) << "1 = COM1\n300 = COM300" << 4;
    }
    void portListOnAFailingValue()
    {
        QFETCH(int, error);
        QFETCH(QString, shown);
        QFETCH(int, calls);
        driver->registry << std::pair{QStringLiteral("\\Device\\VCP1"), QStringLiteral("COM5")}
                         << std::pair{QStringLiteral("\\Device\\VCP0"), QStringLiteral("COM300")};
        driver->registryErrors[1] = LSTATUS(error);
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), QPoint(2, 2));
        QCoreApplication::sendEvent(w->ComSel, &help);
        QCOMPARE(w->ComSel->toolTip(), shown);
        QCOMPARE(driver->registryCalls, calls);
    }

    // A registry that answers "more data" for ever: the walk ends at its cap, 65536 values.
    void portListWalkEnds()
    {
        driver->registryMoreDataForever = true;
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), QPoint(2, 2));
        QCoreApplication::sendEvent(w->ComSel, &help);
        QCOMPARE(w->ComSel->toolTip(), QStringLiteral("no serial port found"));
        QCOMPARE(driver->registryCalls, 65536);
    }

    void portListPastCom256()
    {
        driver->registry << std::pair{QStringLiteral("\\Device\\VCP0"), QStringLiteral("COM300")};
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), QPoint(2, 2));
        QCoreApplication::sendEvent(w->ComSel, &help);
        QCOMPARE(w->ComSel->toolTip(), QStringLiteral("1 = COM1\n300 = COM300"));
    }
};

QTEST_MAIN(TestWinDriver)
#include "test_windriver.moc"
