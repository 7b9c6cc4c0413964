// libFuzzer target: a reply text through the parse the exchange makes of it, and any text
// through the number rules. Aborts when a result breaks what the callers rely on.
#include "board.h"
#include "failure.h"
#include "numbers.h"

#include <QString>
#include <cmath>
#include <cstdlib>

static void check(bool holds)
{
    if (!holds)
        std::abort();
}

static void numberRules(QStringView text)
{
    const double number = common::leadingNumber(text);
    check(!std::isnan(number));
    try {
        const qint16 integer = common::toInteger(number);
        check(std::fabs(integer - number) <= 0.5);
    } catch (const common::ConversionError &) {
        check(!(number > -32768.5 && number < 32767.5));
    }
    try {
        const quint8 byte = common::toByte(number);
        check(std::fabs(byte - number) <= 0.5);
    } catch (const common::ConversionError &) {
        check(!(number > -0.5 && number < 255.5));
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray reply(reinterpret_cast<const char *>(data), qsizetype(size));
    if (const auto field = board::valueField(reply)) {
        check(field->size() >= 1 && field->size() <= 4);
        check(reply[4] == ':' && reply[5 + field->size()] == '\r');
        check(common::leadingNumber(*field) < 10000 && common::leadingNumber(*field) > -1000);
        common::toInteger(common::leadingNumber(*field)); // never fails on four characters
    }
    numberRules(QString::fromLatin1(reply));
    numberRules(QString::fromUtf8(reply));
    if (size >= 2) {
        const quint8 channel = data[0], level = data[1];
        check(board::outputCommand(channel, level).size() == 12);
        check(board::readCommand(channel).size() == 11 + (channel > 9) + (channel > 99));
    }
    return 0;
}
