/*
 * Checks the arithmetic that turns two limits and a random number into a delay, and the parsing of
 * seconds written as text. The random number is passed in, so each row has one exact result. The
 * rule under test is the lower limit plus r modulo the count of values from lower to upper, both
 * included. The same rows serve the 32-bit and the millisecond function, while the microsecond
 * function has rows of its own for choosing the unit.
 */
#include "updatedelay.h"

#include <QtTest/QtTest>

#include <climits>

class tst_UpdateDelay : public QObject
{
    Q_OBJECT
private slots:
    void delay_data();
    void delay();
    void delayInMillis_data() { delay_data(); }
    void delayInMillis();
    void delayLimits_data();
    void delayLimits();
    void seconds_data();
    void seconds();
};

void tst_UpdateDelay::delay_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<uint>("r");
    QTest::addColumn<int>("delay");

    QTest::newRow("initial limits, r 0") << 1 << 5 << 0u << 1;
    QTest::newRow("initial limits, r 4") << 1 << 5 << 4u << 5;
    // From 1 to 5 there are 5 values, and 5 % 5 is 0, which gives the minimum again.
    QTest::newRow("initial limits, r 5 wraps") << 1 << 5 << 5u << 1;
    QTest::newRow("initial limits, largest rand") << 1 << 5 << uint(RAND_MAX) << 1 + RAND_MAX % 5;
    QTest::newRow("equal limits") << 3 << 3 << 12345u << 3;
    QTest::newRow("zero limits") << 0 << 0 << 7u << 0;
    QTest::newRow("negative minimum may draw below zero") << -2 << 1 << 0u << -2;
    QTest::newRow("negative minimum may draw above zero") << -2 << 1 << 3u << 1;
    // The smaller limit is taken as the start whichever comes first: 2 to 8 has 7 values, so r 0
    // gives 2 and r 6 gives 8.
    QTest::newRow("swapped limits are used in order, r 0") << 8 << 2 << 0u << 2;
    QTest::newRow("swapped limits are used in order, r 6") << 8 << 2 << 6u << 8;
    QTest::newRow("widest span, r 0") << INT_MIN << INT_MAX << 0u << INT_MIN;
    // This span has 2^32 values, a count that does not fit in 32 bits and would wrap to a modulus
    // of zero. INT_MIN + (2^32 - 1) is INT_MAX.
    QTest::newRow("widest span, largest r") << INT_MIN << INT_MAX << UINT_MAX << INT_MAX;
    // There are 2^31 values here, one more than an int can hold; the expected remainder is 2^31 -
    // 1, which is INT_MAX.
    QTest::newRow("span of 2^31 does not overflow") << 0 << INT_MAX << UINT_MAX << int(UINT_MAX % (uint(INT_MAX) + 1u));
    QTest::newRow("largest limits equal") << INT_MAX << INT_MAX << 99u << INT_MAX;
    QTest::newRow("smallest limits equal") << INT_MIN << INT_MIN << 99u << INT_MIN;
}

void tst_UpdateDelay::delay()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(uint, r);
    QFETCH(int, delay);
    QCOMPARE(updateDelay(minimum, maximum, r), delay);
}

// Sub-second delays follow the same rule, in 64 bits.
void tst_UpdateDelay::delayInMillis()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(uint, r);
    QFETCH(int, delay);
    QCOMPARE(updateDelayMillis(minimum, maximum, r), std::int64_t(delay));
}

// Limits as a user writes them: whole seconds draw whole seconds, as the
// table header's do; only limits with a fraction draw milliseconds.
void tst_UpdateDelay::delayLimits_data()
{
    QTest::addColumn<qint64>("minMillis");
    QTest::addColumn<qint64>("maxMillis");
    QTest::addColumn<uint>("r");
    QTest::addColumn<qint64>("micros");

    QTest::newRow("1 2, r 0") << 1000ll << 2000ll << 0u << 1000000ll;
    QTest::newRow("1 2, r 1") << 1000ll << 2000ll << 1u << 2000000ll;
    // With two whole-second values, 80 % 2 is 0 and the delay is 1 s. A draw in milliseconds would
    // give 80 % 1001 and so 1.08 s.
    QTest::newRow("1 2, r 80: whole seconds still") << 1000ll << 2000ll << 80u << 1000000ll;
    QTest::newRow("0 0") << 0ll << 0ll << 5u << 0ll;
    QTest::newRow("0.3 0.3") << 300ll << 300ll << 7u << 300000ll;
    // One limit with a fraction is enough to change the unit: 1000 to 1500 has 501 values, so r 80
    // gives 1080 ms.
    QTest::newRow("1 1.5, r 80: milliseconds") << 1000ll << 1500ll << 80u << 1080000ll;
    // Both ends count, so there are 51 values and r 51 returns to 50 ms.
    QTest::newRow("0.05 0.1, r 51 wraps") << 50ll << 100ll << 51u << 50000ll;
}

void tst_UpdateDelay::delayLimits()
{
    QFETCH(qint64, minMillis);
    QFETCH(qint64, maxMillis);
    QFETCH(uint, r);
    QFETCH(qint64, micros);
    QCOMPARE(updateDelayMicros(minMillis, maxMillis, r), std::int64_t(micros));
}

void tst_UpdateDelay::seconds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("millis");

    QTest::newRow("whole") << "2" << true << 2000ll;
    QTest::newRow("three decimals") << "0.125" << true << 125ll;
    QTest::newRow("one decimal") << "1.5" << true << 1500ll;
    // The whole part may go up to the largest 32-bit int, and its milliseconds need 64 bits.
    QTest::newRow("largest") << "2147483647.999" << true << 2147483647999ll;
    QTest::newRow("too large") << "2147483648" << false << 0ll;
    QTest::newRow("four decimals") << "0.0001" << false << 0ll;
    QTest::newRow("point without decimals") << "1." << false << 0ll;
    QTest::newRow("no whole part") << ".5" << false << 0ll;
    QTest::newRow("negative") << "-1" << false << 0ll;
    QTest::newRow("sign") << "+1" << false << 0ll;
    QTest::newRow("empty") << "" << false << 0ll;
    QTest::newRow("letters") << "1s" << false << 0ll;
    // U+0661 is a digit to Unicode and to QChar::isDigit, but only 0 to 9 are accepted.
    QTest::newRow("Arabic-Indic digit") << QString::fromUtf8("\u0661") << false << 0ll;
}

void tst_UpdateDelay::seconds()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(qint64, millis);
    std::int64_t parsed = 0;
    QCOMPARE(parseSeconds(text, &parsed), valid);
    // The value is compared only for valid text; what a refused text leaves in parsed is not fixed
    // by this test.
    if (valid)
        QCOMPARE(parsed, std::int64_t(millis));
}

QTEST_APPLESS_MAIN(tst_UpdateDelay)
#include "tst_updatedelay.moc"
