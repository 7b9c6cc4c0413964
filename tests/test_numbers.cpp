/*
 * Runs tables of inputs through the helpers that turn typed text into a number, a number into a
 * byte or a 16-bit integer, and a number into the decimal text with a blank in front. Parsing does
 * not fail: it takes what it can from the start of the text and gives 0 or infinity at the
 * extremes. Range errors belong to the conversions, which round first and then throw
 * ConversionError. Each _data slot fills the table for its test, and one test switches the
 * process's locale and puts it back.
 */
#include "failure.h"
#include "numbers.h"

#include <QTest>
#include <clocale>
#include <cmath>

using namespace common;

class TestNumbers : public QObject
{
    Q_OBJECT
private slots:
    // Leading blanks and tabs are skipped, then a sign, digits and one point are read up to the
    // first character that does not fit. Text with no digits before that point gives 0.
    void leadingNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("number");
        QTest::newRow("plain") << "12" << 12.0;
        QTest::newRow("empty") << "" << 0.0;
        QTest::newRow("blanks around") << "  3  " << 3.0;
        QTest::newRow("tab before digits") << "\t7" << 7.0;
        QTest::newRow("letter after") << "4x" << 4.0;
        QTest::newRow("letter first") << "COM3" << 0.0;
        QTest::newRow("fraction") << "2.5" << 2.5;
        QTest::newRow("point first") << ".5" << 0.5;
        QTest::newRow("trailing point") << "5." << 5.0;
        QTest::newRow("second point stops") << "1.2.3" << 1.2;
        QTest::newRow("negative") << "-12" << -12.0;
        QTest::newRow("plus sign") << "+3" << 3.0;
        QTest::newRow("sign alone") << "-" << 0.0;
        QTest::newRow("no exponent") << "1e9" << 1.0;
        QTest::newRow("no radix prefix") << "0x1F" << 0.0;
        QTest::newRow("blank between digits stops") << "1 2" << 1.0;
        QTest::newRow("stops at carriage return") << "5\r7" << 5.0;
        // U+0663 is a digit to Unicode, so a parser built on QChar::isDigit would take it; here
        // just ASCII digits count.
        QTest::newRow("non-ASCII digit stops") << QString::fromUtf8("3\u0663") << 3.0;
        QTest::newRow("non-ASCII letter") << QString::fromUtf8("\u00e83") << 0.0;
        // The literal is split because "\x015" would be read as a single hexadecimal escape. The
        // control character is not skipped like a blank, so the 5 is not reached.
        QTest::newRow("control character first") << "\x01"
                                                    "5"
                                                 << 0.0;
        // The value is past the range of a double and becomes infinity, which the conversions then
        // refuse.
        QTest::newRow("many digits") << QString(10000, u'9') << HUGE_VAL;
        QTest::newRow("many zeros after point") << "0." + QString(10000, u'0') + "1" << 0.0;
        QTest::newRow("many leading zeros") << QString(10000, u'0') + "42" << 42.0;
    }
    void leadingNumber()
    {
        QFETCH(QString, text);
        QFETCH(double, number);
        QCOMPARE(common::leadingNumber(text), number);
    }

    void leadingNumberIgnoresLocale()
    {
        // The string setlocale returns may be overwritten by the next call, so it is copied before
        // the locale changes.
        const QByteArray previous = std::setlocale(LC_NUMERIC, nullptr);
        if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") &&
            !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8"))
            QSKIP("no locale with a decimal comma is installed");
        // Both the C library's locale and Qt's default are switched, so a parser leaning on either
        // would be caught. With a decimal comma in force, "2,5" must still stop at the comma and
        // give 2.
        QLocale::setDefault(QLocale(QLocale::German));
        QCOMPARE(common::leadingNumber(u"2.5"), 2.5);
        QCOMPARE(common::leadingNumber(u"2,5"), 2.0);
        std::setlocale(LC_NUMERIC, previous.constData());
        QLocale::setDefault(QLocale::c());
    }

    void conversions_data()
    {
        QTest::addColumn<double>("number");
        QTest::addColumn<int>("byte");    // -1: conversion fails
        QTest::addColumn<int>("integer"); // INT_MIN: conversion fails
        // The integer column cannot use -1 for failure as the byte column does, because -1 is a
        // valid 16-bit result.
        constexpr int fails = INT_MIN;
        QTest::newRow("zero") << 0.0 << 0 << 0;
        QTest::newRow("half to even, down to 0") << 0.5 << 0 << 0;
        QTest::newRow("half to even, up to 2") << 1.5 << 2 << 2;
        QTest::newRow("half to even, down to 2") << 2.5 << 2 << 2;
        QTest::newRow("half to even, up to 4") << 3.5 << 4 << 4;
        QTest::newRow("below half") << 2.49 << 2 << 2;
        QTest::newRow("above half") << 2.51 << 3 << 3;
        QTest::newRow("small negative rounds to 0") << -0.4 << 0 << 0;
        QTest::newRow("negative half to even") << -2.5 << -1 << -2;
        QTest::newRow("top of 8 bits") << 255.0 << 255 << 255;
        QTest::newRow("254.5 half to even, down") << 254.5 << 254 << 254;
        QTest::newRow("255.4 rounds into 8 bits") << 255.4 << 255 << 255;
        // The range check follows the rounding: 255.4 becomes 255 and fits, while 255.5 is a tie
        // that goes to the even 256 and fails as a byte.
        QTest::newRow("255.5 rounds past 8 bits") << 255.5 << -1 << 256;
        QTest::newRow("past 8 bits") << 256.0 << -1 << 256;
        QTest::newRow("below 0") << -1.0 << -1 << -1;
        QTest::newRow("top of 16 bits") << 32767.0 << -1 << 32767;
        // The tie rounds to 32768, one past the top, so the integer conversion fails as well.
        QTest::newRow("past 16 bits") << 32767.5 << -1 << fails;
        QTest::newRow("bottom of 16 bits") << -32768.0 << -1 << -32768;
        QTest::newRow("below 16 bits") << -32768.6 << -1 << fails;
        QTest::newRow("40000") << 40000.0 << -1 << fails;
        QTest::newRow("-40000") << -40000.0 << -1 << fails;
        QTest::newRow("infinite") << HUGE_VAL << -1 << fails;
        QTest::newRow("not a number") << std::nan("") << -1 << fails;
    }
    void conversions()
    {
        QFETCH(double, number);
        QFETCH(int, byte);
        QFETCH(int, integer);
        if (byte < 0)
            QVERIFY_THROWS_EXCEPTION(ConversionError, toByte(number));
        else
            QCOMPARE(int(toByte(number)), byte);
        if (integer == INT_MIN)
            QVERIFY_THROWS_EXCEPTION(ConversionError, toInteger(number));
        else
            QCOMPARE(int(toInteger(number)), integer);
    }

    void blankLedDecimal_data()
    {
        QTest::addColumn<unsigned>("number");
        QTest::addColumn<QByteArray>("text");
        // Exactly one blank leads, whatever the number of digits; the text is not padded to a
        // fixed width.
        QTest::newRow("zero") << 0u << QByteArray(" 0");
        QTest::newRow("one digit") << 5u << QByteArray(" 5");
        QTest::newRow("two digits") << 12u << QByteArray(" 12");
        QTest::newRow("three digits, no leading zero") << 255u << QByteArray(" 255");
    }
    void blankLedDecimal()
    {
        QFETCH(unsigned, number);
        QFETCH(QByteArray, text);
        QCOMPARE(common::blankLedDecimal(number), text);
    }
};

// No application object is created, since nothing here needs an event loop or a window.
QTEST_APPLESS_MAIN(TestNumbers)
#include "test_numbers.moc"
