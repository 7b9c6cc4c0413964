#pragma once

// The panel's number rules, as pure functions.
//
// leadingNumber   the number a text begins with: blanks and tabs skipped, then an optional sign,
//                 digits and at most one "."; stops at the first other character; no number
//                 reads as 0. Locale-independent, no exponent, no radix prefix.
// toByte          nearest integer (halves to even) as 0..255; throws ConversionError outside.
// toInteger       nearest integer (halves to even) as -32768..32767; throws ConversionError.
// blankLedDecimal " " and the decimal digits of a non-negative number: 12 gives " 12".

#include <QByteArray>
#include <QStringView>
#include <QtGlobal>

namespace common {

double leadingNumber(QStringView text);
double leadingNumber(const QByteArray &text); // one character per byte
quint8 toByte(double number);
qint16 toInteger(double number);
QByteArray blankLedDecimal(unsigned number);

} // namespace common
