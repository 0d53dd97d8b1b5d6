/*
 * Checks how text goes into and comes out of the fixed-width character fields of a PrinterRecord,
 * without a store or segment. The table of texts drives copyText(), with the expected bytes and
 * return value; a second test reads fields filled by hand.
 */
#include "fieldtext.h"
#include "printertable.h"

#include <QtTest/QtTest>

#include <cstring>

class tst_FieldText : public QObject
{
    Q_OBJECT
private slots:
    void copyText_data();
    void copyText();
    void readStopsAtFieldEnd();
};

void tst_FieldText::copyText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("fits");

    const QString e = QString::fromUtf8("\xc3\xa9");   // é, two bytes
    QTest::newRow("empty") << QString() << QByteArray() << true;
    QTest::newRow("ascii") << "printer-01" << QByteArray("printer-01") << true;
    QTest::newRow("hostname of 29 bytes fills the field")
        << QString(29, 'h') << QByteArray(29, 'h') << true;
    QTest::newRow("hostname of 30 bytes is cut to 29")
        << QString(30, 'h') << QByteArray(29, 'h') << false;
    QTest::newRow("hostname of 40 bytes is cut to 29")
        << QString(40, 'h') << QByteArray(29, 'h') << false;
    QTest::newRow("non-ASCII kept whole")
        << "imprimante-" + e << QByteArray("imprimante-\xc3\xa9") << true;
    // 28 + 2 = 30 bytes, one too many: only the first half of the é would fit, so 28 bytes remain.
    QTest::newRow("cut inside a two-byte sequence drops it")
        << QString(28, 'x') + e << QByteArray(28, 'x') << false;
    // 27 + 2 = 29 bytes fit exactly; only the "y" is lost.
    QTest::newRow("cut after a whole two-byte sequence keeps it")
        << QString(27, 'x') + e + "y" << QByteArray(27, 'x') + "\xc3\xa9" << false;
    QTest::newRow("cut inside a four-byte sequence drops all of it")
        << QString(26, 'x') + QString::fromUtf8("\xf0\x9f\x96\xa8") << QByteArray(26, 'x') << false;
    // The explicit length keeps the NUL and "cd" in the string.
    QTest::newRow("a NUL ends the text, the rest counts as cut")
        << QString::fromUtf8("ab\0cd", 5) << QByteArray("ab") << false;
    QTest::newRow("a NUL where the field would be cut anyway")
        << QString(29, 'x') + QChar(0) + "y" << QByteArray(29, 'x') << false;
}

void tst_FieldText::copyText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, stored);
    QFETCH(bool, fits);

    PrinterRecord record;
    // A non-zero filler shows both missing padding and writes beyond the field.
    std::memset(&record, 0x55, sizeof record);
    // The test slot of the same name hides the function, hence the leading colons.
    QCOMPARE(::copyText(record.hostname, text), fits);

    // Stored bytes, then zeros to the end of the field; the neighbours untouched.
    QCOMPARE(fieldBytes(record.hostname), stored);
    for (int i = stored.size(); i < HostnameWidth; ++i)
        QCOMPARE(int(record.hostname[i]), 0);
    QCOMPARE(int(static_cast<unsigned char>(record.ip[0])), 0x55);
    QCOMPARE(int(record.isNew), 0x55);
    QCOMPARE(readText(record.hostname), QString::fromUtf8(stored));
}

void tst_FieldText::readStopsAtFieldEnd()
{
    PrinterRecord record;
    std::memset(&record, 0, sizeof record);
    std::memset(record.hostname, 'a', sizeof record.hostname);   // no zero inside
    // Text in the next field, so that reading past hostname would show up in the result.
    std::memcpy(record.ip, "10.0.0.1", 8);
    QCOMPARE(readText(record.hostname), QString(HostnameWidth, 'a'));

    // The remaining "a" bytes stay behind the zero and must not be returned.
    std::memcpy(record.hostname, "ab\0cd", 5);
    QCOMPARE(fieldBytes(record.hostname), QByteArray("ab"));
}

QTEST_APPLESS_MAIN(tst_FieldText)
#include "tst_fieldtext.moc"
