// The board procedures through a scripted control: the bytes they write, how a reply text
// becomes a Reading, the busy mark and the bounds.
#include "board.h"
#include "support.h"

#include <QTest>
#include <climits>

using namespace board;

// Drives the board procedures without a device: a test queues replies in a ScriptedControl, makes
// the call, then inspects the recorded writes, the waits and the busy mark. The read helper
// gathers everything Leggi_Dato reports into one Call, so that the reply table can check the
// value, the messages and the number of attempts together. The remaining tests cover what a table
// of whole replies cannot: chunked arrival, silence, a mark already set and a port that throws.
static constexpr int kNone = INT_MIN; // no Reading

// A reply of 14 bytes or more: `head` and filler without carriage returns.
static QByteArray padded(const QByteArray &head)
{
    // "ADC0:5\r" is 7 bytes and gets 7 dots. Text already 14 bytes or longer comes back unchanged,
    // as leftJustified does not cut by default.
    return head.leftJustified(14, '.');
}

class TestBoard : public QObject
{
    Q_OBJECT

    struct Call
    {
        // Empty means that no value was obtained, which is not the same as a reading of 0.
        std::optional<qint16> reading;
        // The reply texts handed to the message callback, in order.
        QList<QByteArray> boxes;
        QString whyNot;
    };
    // The caller owns busy and passes it by reference, so a test can set it beforehand and check
    // it afterwards, even when the call throws.
    static Call read(ScriptedControl &serial, qint16 &busy, quint8 channel = 0)
    {
        Call call;
        call.reading = Leggi_Dato(
            serial, busy, channel, [&](const QByteArray &r) { call.boxes << r; }, &call.whyNot);
        return call;
    }

private slots:
    void outputCommands_data()
    {
        QTest::addColumn<int>("line");
        QTest::addColumn<int>("level");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("line 0 level 0") << 0 << 0 << QByteArray("bit_set 0 0\r");
        QTest::newRow("line 8 level 1") << 8 << 1 << QByteArray("bit_set 8 1\r");
        // Only the first digit of a number goes out, which keeps this command at 12 bytes: 12
        // becomes 1, and 255 becomes 2.
        QTest::newRow("line 12 goes out as 1") << 12 << 0 << QByteArray("bit_set 1 0\r");
        QTest::newRow("255 and 10 go out as 2 and 1") << 255 << 10 << QByteArray("bit_set 2 1\r");
    }
    void outputCommands()
    {
        QFETCH(int, line);
        QFETCH(int, level);
        QFETCH(QByteArray, bytes);
        ScriptedControl serial;
        serial.open = true;
        const quint8 Canale = quint8(line), Valore = quint8(level);
        ScriviDato(serial, Canale, Valore);
        QCOMPARE(serial.writes, QList<QByteArray>{bytes});
        QCOMPARE(bytes.size(), 12);
        QCOMPARE(int(Canale), line); // passed by reference, never changed
        QCOMPARE(int(Valore), level);
    }

    void outputsOn()
    {
        ScriptedControl serial;
        serial.open = true;
        Abilita_Uscite(serial);
        QCOMPARE(serial.writes, QList<QByteArray>{"bit_set 9 1\r"});
    }

    void readCommand_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("0") << 0 << QByteArray("adc_get  0\r");
        QTest::newRow("5") << 5 << QByteArray("adc_get  5\r");
        // Unlike the output command, this one carries the whole channel number, so its length
        // grows with the digits: 11, 12 or 13 bytes.
        QTest::newRow("12, 12 bytes") << 12 << QByteArray("adc_get  12\r");
        QTest::newRow("255, 13 bytes") << 255 << QByteArray("adc_get  255\r");
    }
    void readCommand()
    {
        QFETCH(int, channel);
        QFETCH(QByteArray, bytes);
        QCOMPARE(board::readCommand(quint8(channel)), bytes);
    }

    void reply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("reading");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<int>("commands");
        // Positions count from 1. In "ADC0:5\r" the colon is at 5, the digit at 6 and the return
        // at 7. A return at 7 to 10 leaves room for one to four characters of value.
        QTest::newRow("carriage return at 7") << padded("ADC0:5\r") << 5 << 0 << 1;
        QTest::newRow("carriage return at 8") << padded("ADC0:12\r") << 12 << 0 << 1;
        QTest::newRow("carriage return at 9") << padded("ADC0:-12\r") << -12 << 0 << 1;
        QTest::newRow("carriage return at 10") << padded("ADC0:1023\r") << 1023 << 0 << 1;
        // The four returns before the colon do not end the value; the one at 7 does.
        QTest::newRow("any first four, 14 in all")
            << QByteArray("\r\r\r\r:7\rabcdefg") << 7 << 0 << 1;
        // The later return sets the length, so the text taken is "4\rx", yet the number stops at
        // the first return and gives 4. In the next row "42\r9" likewise gives 42, not 429.
        QTest::newRow("returns at 7 and 9: length 3") << padded("ADC0:4\rx\r") << 4 << 0 << 1;
        QTest::newRow("returns at 8 and 10: length 4") << padded("ADC0:42\r9\r") << 42 << 0 << 1;
        QTest::newRow("colon at 4") << padded("ADC:5\r") << kNone << 0 << 3;
        QTest::newRow("colon at 6") << padded("ADC01:5\r") << kNone << 0 << 3;
        QTest::newRow("first return at 11") << padded("ADC0:12345\r") << kNone << 0 << 3;
        QTest::newRow("no return") << padded("ADC0:5") << kNone << 0 << 3;
        // Two stray bytes in front move the colon from 5 to 7, so all three attempts fail.
        QTest::newRow("leftovers shift every position")
            << "\n>" + padded("ADC0:5\r") << kNone << 0 << 3;
        // Here the stray "AD" completes "ADC0:7\r", which puts the colon at 5 and yields a value.
        QTest::newRow("leftovers that land a colon at 5") << "AD" + padded("C0:7\r") << 7 << 0 << 1;
        QTest::newRow("0.5 to even") << padded("ADC0:0.5\r") << 0 << 0 << 1;
        QTest::newRow("1.5 to even") << padded("ADC0:1.5\r") << 2 << 0 << 1;
        QTest::newRow("2.5 to even") << padded("ADC0:2.5\r") << 2 << 0 << 1;
        QTest::newRow("letters read as 0") << padded("ADC0:abcd\r") << 0 << 0 << 1;
        // Under 10 bytes the reply is shown in a message, but it is still parsed: this one has its
        // colon at 5 and its return at 7. The next row lacks the return, so each of its three
        // attempts shows a message.
        QTest::newRow("7 bytes with a value: message, then the value")
            << QByteArray("ADC0:5\r") << 5 << 1 << 1;
        QTest::newRow("6 bytes: message, then a new attempt")
            << QByteArray("ADC0:5") << kNone << 3 << 3;
        QTest::newRow("9 bytes is short") << QByteArray("ADC0:123\r") << 123 << 1 << 1;
        QTest::newRow("10 bytes is not") << QByteArray("ADC0:1234\r") << 1234 << 0 << 1;
    }
    void reply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, reading);
        QFETCH(int, boxes);
        QFETCH(int, commands);
        ScriptedControl serial;
        serial.open = true;
        // Three is the most attempts a call makes, so the script cannot run dry and turn a bad
        // reply into silence.
        serial.replies = {{reply}, {reply}, {reply}}; // every attempt gets the same text
        qint16 busy = 0;
        const Call call = read(serial, busy);
        // kNone lies outside the qint16 range, so no real reading can be mistaken for it.
        QCOMPARE(call.reading ? int(*call.reading) : kNone, reading);
        QCOMPARE(call.boxes.size(), boxes);
        for (const QByteArray &shown : call.boxes)
            QCOMPARE(shown, reply);
        QCOMPARE(serial.writes.size(), commands);
        QCOMPARE(busy, qint16(0));
        if (reading == kNone)
            QCOMPARE(call.whyNot, QStringLiteral("no value in the board's replies"));
    }

    void freshAttemptAfterNoValue()
    {
        ScriptedControl serial;
        serial.open = true;
        // The first reply has a space where the colon belongs, so only the second command brings
        // the 9.
        serial.replies = {{padded("ADC3 9\r")}, {padded("ADC3:9\r")}};
        qint16 busy = 0;
        QCOMPARE(read(serial, busy, 3).reading, std::optional<qint16>(9));
        QCOMPARE(serial.writes, QList<QByteArray>({"adc_get  3\r", "adc_get  3\r"}));
    }

    void waitEndsAtFourteenBytes()
    {
        ScriptedControl serial;
        serial.open = true;
        // 13 bytes are not enough: the wait goes on and the read takes all 16 that came.
        serial.replies = {{"ADC0:5\r......", "..."}};
        qint16 busy = 0;
        QCOMPARE(read(serial, busy).reading, std::optional<qint16>(5));
        QCOMPARE(serial.waits, 1);
        // Bytes left here would come in front of the next reply and shift its colon.
        QVERIFY(serial.waiting.isEmpty());
        // 14 are: no wait at all, and what has not come yet stays for later.
        serial.replies = {{"ADC0:6\r.......", "tail"}};
        serial.waits = 0;
        QCOMPARE(read(serial, busy).reading, std::optional<qint16>(6));
        QCOMPARE(serial.waits, 0);
        QCOMPARE(serial.chunks, QList<QByteArray>{"tail"});
    }

    void busyOnEntry()
    {
        ScriptedControl serial;
        serial.open = true;
        // A mark already set makes the call return 0 at once, without touching the port, and
        // clears the mark so that the next call can read.
        qint16 busy = -1;
        QCOMPARE(read(serial, busy).reading, std::optional<qint16>(0));
        QCOMPARE(busy, qint16(0));
        QVERIFY(serial.writes.isEmpty());
        QCOMPARE(serial.waits, 0);
    }

    void silentBoardEndsTheCall()
    {
        ScriptedControl serial;
        serial.open = true;
        qint16 busy = 0;
        const Call call = read(serial, busy);
        QVERIFY(!call.reading);
        QCOMPARE(call.whyNot, QStringLiteral("no reply from the board"));
        // Silence ends the call at the first attempt, whereas an unreadable reply is asked for
        // again, up to three commands.
        QCOMPARE(serial.writes.size(), 1); // no further attempts
        QCOMPARE(busy, qint16(0));
    }

    void shortReplyThenSilence()
    {
        // Some bytes, never 14: they are the attempt's reply once the bound passes.
        ScriptedControl serial;
        serial.open = true;
        serial.replies = {{"OK\r"}};
        qint16 busy = 0;
        const Call call = read(serial, busy);
        QCOMPARE(call.boxes, QList<QByteArray>{"OK\r"});
        QVERIFY(!call.reading);
        QCOMPARE(serial.writes.size(), 2); // a second attempt, which met silence
    }

    void portFailureClearsBusy_data()
    {
        // Counts writes from 1.
        QTest::addColumn<int>("failingWrite");
        QTest::newRow("first command") << 1;
        QTest::newRow("repeated command") << 2;
    }
    void portFailureClearsBusy()
    {
        QFETCH(int, failingWrite);
        ScriptedControl serial;
        serial.open = true;
        serial.failOnWrite = failingWrite;
        // This reply has no colon, so the call sends a second command, which is the write that
        // fails in the second row.
        serial.replies = {{padded("no value")}};
        qint16 busy = 0;
        QVERIFY_THROWS_EXCEPTION(common::PortError, read(serial, busy));
        // If the mark stayed set after the exception, the next call would return 0 without asking
        // the board, as busyOnEntry shows.
        QCOMPARE(busy, qint16(0));
    }
};

// Everything is scripted, so no application object is needed.
QTEST_APPLESS_MAIN(TestBoard)
#include "test_board.moc"
