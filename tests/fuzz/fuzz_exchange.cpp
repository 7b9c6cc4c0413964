// libFuzzer target: the whole reading exchange, Leggi_Dato, through a control whose behaviour
// the input scripts: what the board sends after each read command, in which chunks and after
// which delays, where the port is lost, and how many ticks come while a short-reply box is
// open (each a nested Leggi_Dato, as the window makes them). Time is virtual: the control's
// waits advance it, so no input ever sleeps, and a wait ends at the deadline the exchange gave
// it, carried over to the virtual clock. Aborts, naming the check, when a call breaks what its
// callers rely on.
//
// The script, read from the front, a byte at a time (0 once it runs out):
//   start:        flags (bit 0: the busy mark is set on entry; bit 1: the scripted operation
//                 and every one that many operations later is refused, the port staying open,
//                 instead of losing the port), channel, the scripted operation (0: none)
//   per command:  fate (low 4 bits: 15 the write loses the port, 14 the board takes no data,
//                 else the write's duration in ms is the high 4 bits), chunk count (mod 5),
//                 then per chunk: delay in ms after the previous one, length (mod 20), bytes
//   per open box: ticks (mod 4), then per tick its channel
//   after a tick refused at the top: the next tick's channel (at most kRetries times)
#include "board.h"
#include "failure.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

namespace {

[[noreturn]] void broken(const char *check, int line)
{
    std::fprintf(stderr, "fuzz_exchange.cpp:%d: broken: %s\n", line, check);
    std::abort();
}
#define CHECK(holds) ((holds) ? void() : broken(#holds, __LINE__))

// The longest a write may take before it fails as "the board takes no data".
constexpr qint64 kWriteBoundMs = 200;
// Operations one input may make: far more than three attempts need; a call past it spins.
constexpr int kMostOperations = 10000;
// Ticks after a refused one at the top, each trying again as the window's timer does.
constexpr int kRetries = 3;
constexpr qint64 kNsPerMs = 1000 * 1000;

// The real clock, the one QDeadlineTimer counts on.
qint64 realNs()
{
    return QDeadlineTimer::current(Qt::PreciseTimer).deadlineNSecs();
}

class Script
{
public:
    Script(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}
    quint8 byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    QByteArray bytes(int n)
    {
        QByteArray out;
        while (n-- > 0 && m_at < m_size)
            out += char(m_data[m_at++]);
        return out;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_at = 0;
};

// What the reply should give, worked out from the rules directly rather than through the
// code under test: ":" at position 5, the field up to the last carriage return among
// positions 7 to 10, read as a leading number and rounded half to even.
std::optional<qint16> expectedReading(const QByteArray &reply)
{
    if (reply.size() < 5 || reply[4] != ':')
        return std::nullopt;
    qsizetype end = 0;
    for (qsizetype position = 7; position <= 10; ++position)
        if (reply.size() >= position && reply[position - 1] == '\r')
            end = position;
    if (end == 0)
        return std::nullopt;
    const QByteArray field = reply.mid(5, end - 6);
    qsizetype i = 0;
    while (i < field.size() && (field[i] == ' ' || field[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < field.size() && (field[i] == '-' || field[i] == '+'))
        negative = field[i++] == '-';
    qint32 whole = 0;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9')
        whole = whole * 10 + (field[i++] - '0');
    QByteArray fraction;
    if (i < field.size() && field[i] == '.') {
        ++i;
        while (i < field.size() && field[i] >= '0' && field[i] <= '9')
            fraction += field[i++];
    }
    // Half to even: more than a half rounds up, a half exactly to the even neighbour.
    const bool half = fraction.startsWith('5');
    const bool moreThanHalf = (!fraction.isEmpty() && fraction[0] > '5') ||
                              (half && fraction.mid(1).count('0') < fraction.size() - 1);
    if (moreThanHalf || (half && whole % 2 == 1))
        ++whole;
    return qint16(negative ? -whole : whole);
}

struct Attempt
{
    qint64 writeMs = 0; // how long its write took
    qint64 sentNs = 0;  // when its command was out, on the real clock
    // The deadline its first wait was given (on the real clock), and the same on the virtual
    // clock.
    std::optional<qint64> givenNs;
    qint64 deadline = 0;
    QByteArray reply;
    bool read = false;
    bool waitedOut = false; // a wait ended at the deadline
};

struct Call
{
    quint8 channel = 0;
    qint64 start = 0;
    qint64 inBoxes = 0; // time in short-reply boxes: the operator's, not the call's
    std::vector<Attempt> attempts;
    int operations = 0;
    std::optional<QString> thrown; // what the control threw to this call
    bool refused = false;          // and it left the port open
};

struct Chunk
{
    qint64 due;
    QByteArray bytes;
};

class ScriptedBoard : public board::CommControl
{
public:
    explicit ScriptedBoard(Script &script) : m_script(script) {}

    qint64 now = 0;
    std::vector<Call> calls; // the calls under way, innermost last
    int loseAt = 0;          // the operation, counted from 1, at which the port is lost
    bool refuse = false;     // refused there and every loseAt operations on, instead

    bool portOpen() const override { return m_open; }
    void setPortOpen(bool open) override { m_open = open; }
    qint16 commPort() const override { return 1; }
    void setCommPort(qint16) override {}
    QStringList portList() const override { return {}; }

    void output(const QByteArray &text) override
    {
        operation();
        Call &call = calls.back();
        CHECK(text == "adc_get  " + QByteArray::number(call.channel) + '\r');
        // The call makes a fresh attempt only after reading the last one.
        CHECK(call.attempts.empty() || call.attempts.back().read);
        const quint8 fate = m_script.byte();
        if ((fate & 15) == 15)
            lose(QStringLiteral("COM1: the port is gone (board unplugged?)"));
        if ((fate & 15) == 14) {
            now += kWriteBoundMs;
            lose(QStringLiteral("COM1: the board takes no data"));
        }
        Attempt attempt;
        attempt.writeMs = fate >> 4;
        now += attempt.writeMs;
        qint64 due = now;
        for (int chunks = m_script.byte() % 5; chunks > 0; --chunks) {
            due += m_script.byte();
            const QByteArray bytes = m_script.bytes(m_script.byte() % 20);
            if (!bytes.isEmpty())
                m_chunks.push_back({due, bytes});
        }
        attempt.sentNs = realNs();
        call.attempts.push_back(attempt);
    }
    qint16 inBufferCount() override
    {
        operation();
        return qint16(arrived().size());
    }
    QByteArray input() override
    {
        operation();
        Attempt &attempt = current();
        const QByteArray bytes = arrived();
        // Read at 14 bytes, or once the attempt's bound has passed.
        CHECK(bytes.size() >= board::kReplyBytes || (attempt.givenNs && now >= attempt.deadline));
        CHECK(!attempt.read);
        std::erase_if(m_chunks, [this](const Chunk &c) { return c.due <= now; });
        attempt.reply = bytes;
        attempt.read = true;
        return bytes;
    }
    bool waitForInput(QDeadlineTimer deadline) override
    {
        operation();
        CHECK(!deadline.isForever()); // no wait on the window's thread without a bound
        Attempt &attempt = current();
        CHECK(!attempt.read && !attempt.waitedOut);   // no wait after the bound has passed
        CHECK(arrived().size() < board::kReplyBytes); // nor once the reply is whole
        const qint64 givenNs = deadline.deadlineNSecs();
        if (!attempt.givenNs) {
            // The attempt's first wait fixes its deadline. Made after the command was out and
            // before this wait, it is the whole bound from the command on, and no more; what
            // is left of it now is what is left on the virtual clock, the real time the code
            // took since (microseconds) included.
            const qint64 leftNs = givenNs - realNs();
            CHECK(givenNs - attempt.sentNs >= board::kAttemptWaitMs * kNsPerMs);
            CHECK(leftNs <= board::kAttemptWaitMs * kNsPerMs);
            attempt.givenNs = givenNs;
            attempt.deadline = now + (leftNs + kNsPerMs - 1) / kNsPerMs;
        }
        // One deadline for the attempt: a wait given a fresh bound lets a board that keeps
        // sending hold the window without end.
        CHECK(givenNs == *attempt.givenNs);
        qint64 next = std::numeric_limits<qint64>::max();
        for (const Chunk &c : m_chunks)
            if (c.due > now)
                next = qMin(next, c.due);
        if (next <= attempt.deadline) {
            now = next;
            return true;
        }
        now = qMax(now, attempt.deadline);
        attempt.waitedOut = true;
        return false;
    }

    QByteArray arrived() const
    {
        QByteArray bytes;
        for (const Chunk &c : m_chunks)
            if (c.due <= now)
                bytes += c.bytes;
        return bytes;
    }

private:
    // Every operation counts; the scripted one loses the port, as an unplug makes any of them
    // fail, and a closed port fails them all.
    void operation()
    {
        CHECK(!calls.empty()); // only calls under way touch the port
        CHECK(++m_operations < kMostOperations);
        ++calls.back().operations;
        if (!refuse && loseAt != 0 && m_operations == loseAt)
            lose(QStringLiteral("COM1: the port is gone (board unplugged?)"));
        if (!m_open)
            lose(QStringLiteral("port not open"));
        if (refuse && loseAt != 0 && m_operations % loseAt == 0)
            refused(QStringLiteral("COM1: the request is not supported"));
    }
    // A refusal on a port that is still there, as the Windows control gives one: only the
    // operation in hand fails.
    [[noreturn]] void refused(const QString &cause)
    {
        calls.back().thrown = cause;
        calls.back().refused = true;
        throw common::PortError(cause);
    }
    [[noreturn]] void lose(const QString &cause)
    {
        m_open = false;
        calls.back().thrown = cause;
        throw common::PortError(cause);
    }
    Attempt &current()
    {
        CHECK(!calls.back().attempts.empty()); // a wait or a read only after a command
        return calls.back().attempts.back();
    }

    Script &m_script;
    bool m_open = true;
    int m_operations = 0;
    std::vector<Chunk> m_chunks;
};

// The window's side: one Occupato, one box at a time, ticks that call Leggi_Dato again while
// a box is open, and a lost port that stops the ticks.
class Window
{
public:
    explicit Window(Script &script) : m_script(script), m_board(script) {}

    void run()
    {
        const quint8 flags = m_script.byte();
        if (flags & 1)
            m_occupato = -1;
        m_board.refuse = flags & 2;
        const quint8 channel = m_script.byte();
        m_board.loseAt = m_script.byte();
        tick(channel);
        // A refused tick leaves the timer running: the next ones try again on the open port.
        for (int retry = 0; retry < kRetries && m_refused; ++retry) {
            m_refused = false;
            m_board.now += 50; // the period
            tick(m_script.byte());
        }
        CHECK(m_occupato == 0);
    }

private:
    void tick(quint8 channel)
    {
        const bool busy = m_occupato != 0;
        const auto depth = m_board.calls.size();
        Call call;
        call.channel = channel;
        call.start = m_board.now;
        m_board.calls.push_back(call);
        std::optional<qint16> reading;
        std::optional<QString> failure;
        QString whyNot;
        try {
            reading = board::Leggi_Dato(
                m_board, m_occupato, channel, [this](const QByteArray &r) { shortReply(r); },
                &whyNot);
        } catch (const common::PortError &e) {
            failure = e.cause();
        }
        const Call done = m_board.calls.back();
        m_board.calls.pop_back();
        CHECK(m_board.calls.size() == depth);
        CHECK(m_occupato == 0); // idle again however the call ended

        // A failed port is an exception, the control's own, and never a reading.
        CHECK(failure == done.thrown);
        if (failure) {
            // The window's two branches: a control that still holds the port refused only
            // that operation, and the timer runs on; a lost port is closed and the timer
            // stopped.
            CHECK(m_board.portOpen() == done.refused);
            if (done.refused) {
                m_refused = m_refused || depth == 0;
                return;
            }
            m_ticking = false;
            m_board.setPortOpen(false);
            return;
        }
        if (busy) {
            // A nested call that finds the mark set touches nothing and gives 0.
            CHECK(done.operations == 0 && reading == std::optional<qint16>(0));
            return;
        }
        CHECK(!done.attempts.empty() && int(done.attempts.size()) <= board::kMaxAttempts);
        qint64 bound = 0;
        for (const Attempt &a : done.attempts)
            bound += a.writeMs + board::kAttemptWaitMs;
        CHECK(m_board.now - done.start - done.inBoxes <= bound);
        for (size_t i = 0; i + 1 < done.attempts.size(); ++i) {
            // Only a reply without a value (and not a silent board) leads to another attempt.
            CHECK(!done.attempts[i].reply.isEmpty() && !expectedReading(done.attempts[i].reply));
        }
        const Attempt &last = done.attempts.back();
        if (reading) {
            CHECK(last.read && reading == expectedReading(last.reply));
        } else {
            CHECK(!whyNot.isEmpty());
            const bool silent = !last.read && last.waitedOut;
            CHECK(silent || (int(done.attempts.size()) == board::kMaxAttempts &&
                             !expectedReading(last.reply)));
        }
    }

    void shortReply(const QByteArray &reply)
    {
        // The reply just read, and short.
        const Attempt &attempt = m_board.calls.back().attempts.back();
        CHECK(attempt.read && reply == attempt.reply && reply.size() < board::kShortReply);
        if (m_boxOpen)
            return; // one box at a time, as the window guards it
        m_boxOpen = true;
        const qint64 opened = m_board.now;
        for (int ticks = m_script.byte() % 4; ticks > 0 && m_ticking; --ticks) {
            m_board.now += 50; // the period
            tick(m_script.byte());
        }
        m_board.calls.back().inBoxes += m_board.now - opened;
        m_boxOpen = false;
    }

    Script &m_script;
    ScriptedBoard m_board;
    qint16 m_occupato = 0;
    bool m_boxOpen = false;
    bool m_ticking = true;
    bool m_refused = false; // the last tick at the top was refused
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Script script(data, size);
    Window(script).run();
    return 0;
}
