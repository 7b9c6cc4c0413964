/*
 * Reads the number a text begins with, and narrows doubles to byte and 16-bit values. Text without
 * a number gives 0 instead of an error, while narrowing goes through nearestInteger, which throws
 * ConversionError for a value that does not fit. A text with far too many digits thus becomes an
 * infinity here and is refused once it is narrowed.
 */
#include "numbers.h"

#include "failure.h"

#include <charconv>
#include <cmath>
#include <string>

namespace common {

double leadingNumber(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;

    std::string number;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+'))
        number += char(text[i++].unicode());
    const bool negative = number == "-";
    bool point = false;
    bool significant = false; // a non-zero digit before the point
    bool digits = false;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9') {
            significant = significant || (!point && c != u'0');
            digits = true;
            number += char(c);
        } else if (c == u'.' && !point) {
            point = true;
            number += '.';
        } else {
            break;
        }
    }
    if (!digits)
        return 0.0;

    // The sign is skipped because from_chars accepts no plus; a minus is put back at the return.
    const char *first = number.data() + (number[0] == '+' || number[0] == '-');
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, number.data() + number.size(), value);
    // from_chars leaves value untouched on this error, so a non-zero digit before the point tells
    // overflow from underflow.
    if (error == std::errc::result_out_of_range) // thousands of digits: huge, or tiny
        value = significant ? HUGE_VAL : 0.0;
    return negative ? -value : value;
}

double leadingNumber(const QByteArray &text)
{
    return leadingNumber(QString::fromLatin1(text));
}

static double nearestInteger(double number, double low, double high)
{
    if (std::isnan(number))
        throw ConversionError(QStringLiteral("not a number"));
    const auto outOfRange = [number] {
        return ConversionError(QStringLiteral("%1 is out of range").arg(number));
    };
    // Past one beyond either end (an infinity too) nothing rounds into the range; within it a
    // 64-bit integer holds the number's floor, found without the library's calls.
    if (!(number > low - 1.0 && number < high + 1.0))
        throw outOfRange();
    qint64 below = qint64(number);
    // The cast cuts toward zero, so a negative fraction needs one less to reach its floor: -2.5
    // gives -2, then -3.
    if (double(below) > number)
        --below;
    const double fraction = number - double(below);
    qint64 rounded = below + 1;
    if (fraction < 0.5 || (fraction == 0.5 && below % 2 == 0))
        rounded = below;
    // The check above lets in almost one beyond each end: 255.4 rounds to 255 and passes, 255.5
    // goes to the even 256 and throws here.
    if (rounded < low || rounded > high)
        throw outOfRange();
    return double(rounded);
}

quint8 toByte(double number)
{
    return quint8(nearestInteger(number, 0, 255));
}

qint16 toInteger(double number)
{
    return qint16(nearestInteger(number, -32768, 32767));
}

QByteArray blankLedDecimal(unsigned number)
{
    return ' ' + QByteArray::number(number);
}

} // namespace common
