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
};

void tst_UpdateDelay::delay_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<uint>("r");
    QTest::addColumn<int>("delay");

    QTest::newRow("initial limits, r 0") << 1 << 5 << 0u << 1;
    QTest::newRow("initial limits, r 4") << 1 << 5 << 4u << 5;
    QTest::newRow("initial limits, r 5 wraps") << 1 << 5 << 5u << 1;
    QTest::newRow("initial limits, largest rand") << 1 << 5 << uint(RAND_MAX) << 1 + RAND_MAX % 5;
    QTest::newRow("equal limits") << 3 << 3 << 12345u << 3;
    QTest::newRow("zero limits") << 0 << 0 << 7u << 0;
    QTest::newRow("negative minimum may draw below zero") << -2 << 1 << 0u << -2;
    QTest::newRow("negative minimum may draw above zero") << -2 << 1 << 3u << 1;
    QTest::newRow("swapped limits are used in order, r 0") << 8 << 2 << 0u << 2;
    QTest::newRow("swapped limits are used in order, r 6") << 8 << 2 << 6u << 8;
    QTest::newRow("widest span, r 0") << INT_MIN << INT_MAX << 0u << INT_MIN;
    QTest::newRow("widest span, largest r") << INT_MIN << INT_MAX << UINT_MAX << INT_MAX;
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

QTEST_APPLESS_MAIN(tst_UpdateDelay)
#include "tst_updatedelay.moc"
