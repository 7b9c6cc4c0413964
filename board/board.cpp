#include "board.h"

#include "failure.h"
#include "numbers.h"

#include <array>

namespace board {

using namespace common;

// The commands are built once, from the same rules, and handed out shared: a tick then
// builds no text.
const QByteArray &readCommand(quint8 Canale)
{
    static const auto commands = [] {
        std::array<QByteArray, 256> all;
        for (unsigned c = 0; c < all.size(); ++c)
            all[c] = "adc_get " + blankLedDecimal(c) + '\r';
        return all;
    }();
    return commands[Canale];
}

const QByteArray &outputCommand(quint8 Canale, quint8 Valore)
{
    // Only the leading digit of each goes out: ten lines by ten levels.
    static const auto leading = [] {
        std::array<quint8, 256> digit{};
        for (unsigned n = 0; n < digit.size(); ++n)
            digit[n] = quint8(blankLedDecimal(n).at(1) - '0');
        return digit;
    }();
    static const auto commands = [] {
        std::array<QByteArray, 100> all;
        for (unsigned line = 0; line < 10; ++line) {
            for (unsigned level = 0; level < 10; ++level)
                all[line * 10 + level] =
                    "bit_set " + QByteArray::number(line) + ' ' + QByteArray::number(level) + '\r';
        }
        return all;
    }();
    return commands[leading[Canale] * 10 + leading[Valore]];
}

namespace {
// The length of the reply's value field (see valueField); 0 when it holds none.
qsizetype fieldLength(const QByteArray &reply)
{
    if (reply.size() < 5 || reply[4] != ':')
        return 0;
    qsizetype length = 0;
    for (qsizetype field = 1; field <= 4; ++field) {
        if (reply.size() > 5 + field && reply[5 + field] == '\r')
            length = field;
    }
    return length;
}
} // namespace

std::optional<QByteArray> valueField(const QByteArray &reply)
{
    const qsizetype length = fieldLength(reply);
    if (length == 0)
        return std::nullopt;
    return reply.mid(5, length);
}

void Abilita_Uscite(CommControl &serial)
{
    serial.output(QByteArrayLiteral("bit_set 9 1\r"));
}

void ScriviDato(CommControl &serial, const quint8 &Canale, const quint8 &Valore)
{
    serial.output(outputCommand(Canale, Valore));
}

namespace {
// A field of one to four plain digits, as a working board sends it, is that number: the
// general rule would read it the same, at many times the cost, and reads every other field.
std::optional<qint16> plainDigits(QByteArrayView field)
{
    qint16 value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = qint16(value * 10 + (c - '0'));
    }
    return value;
}

// Leaves the busy mark idle however the exchange ends, a failure of the port included.
struct Busy
{
    explicit Busy(qint16 &busy) : mark(busy) { mark = -1; }
    ~Busy() { mark = 0; }
    qint16 &mark;
};
} // namespace

std::optional<qint16> Leggi_Dato(CommControl &serial, qint16 &Occupato, const quint8 &Canale,
                                 const ShortReplyFn &showShortReply, QString *whyNot)
{
    if (Occupato != 0) {
        Occupato = 0;
        return 0;
    }
    Busy busy(Occupato);
    for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
        serial.output(readCommand(Canale));
        const QDeadlineTimer deadline(kAttemptWaitMs);
        while (serial.inBufferCount() < kReplyBytes && serial.waitForInput(deadline)) {
        }
        if (serial.inBufferCount() == 0) {
            // a silent board: more attempts would only hold the window
            if (whyNot)
                *whyNot = QStringLiteral("no reply from the board");
            return std::nullopt;
        }

        const QByteArray reply = serial.input();
        if (reply.size() < kShortReply)
            showShortReply(reply);
        if (const qsizetype length = fieldLength(reply)) {
            if (const auto plain = plainDigits(QByteArrayView(reply).sliced(5, length)))
                return plain;
            try {
                return toInteger(leadingNumber(reply.mid(5, length)));
            } catch (const ConversionError &) {
                // four characters cannot leave 16 bits; should they, it is no value
            }
        }
    }
    if (whyNot)
        *whyNot = QStringLiteral("no value in the board's replies");
    return std::nullopt;
}

} // namespace board
