// The entries that hold queued requests: a text reads as QString::fromUtf8
// reads it whatever the entry held before, and a text that an answer still
// shares is never written over.
#include "requestpool.h"

#include <QtTest/QtTest>

class tst_RequestPool : public QObject
{
    Q_OBJECT

private slots:
    void readsAsFromUtf8_data();
    void readsAsFromUtf8();
    void sharedTextsStay();
    void trimGivesLongBuffersUp();
};

void tst_RequestPool::readsAsFromUtf8_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("text");

    const QByteArray longest(RequestPool::KeptCapacity, 'a');
    const QByteArray tooLong(RequestPool::KeptCapacity + 1, 'b');
    QTest::newRow("ascii") << QByteArray("plotter-a1") << QByteArray("192.168.10.11");
    QTest::newRow("shorter than before") << QByteArray("192.168.10.11") << QByteArray("x");
    QTest::newRow("empty") << QByteArray("plotter-a1") << QByteArray();
    QTest::newRow("longer than before") << QByteArray("x") << longest;
    QTest::newRow("kept capacity, twice") << longest << longest;
    QTest::newRow("past kept capacity") << longest << tooLong;
    QTest::newRow("after a long one") << tooLong << QByteArray("short");
    QTest::newRow("non-ASCII") << QByteArray("plotter") << QByteArray("plott\xc3\xa9r");
    QTest::newRow("after non-ASCII") << QByteArray("plott\xc3\xa9r") << QByteArray("plotter");
    QTest::newRow("malformed") << QByteArray("plotter") << QByteArray("plot\xff\xfeter");
    QTest::newRow("overlong") << QByteArray("plotter") << QByteArray("\xc0\xafx");
    QTest::newRow("byte order mark") << QByteArray("plotter") << QByteArray("\xef\xbb\xbfplotter");
    QTest::newRow("noncharacter") << QByteArray("plotter") << QByteArray("\xef\xbf\xbf");
}

// Each entry is given back and taken again: the pool has one entry, so the
// second take fills the first one's buffers.
void tst_RequestPool::readsAsFromUtf8()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, text);
    RequestPool pool;
    RequestPool::Requests first = pool.take(before.constData(), before.constData(), "M");
    RequestPool::trim(first.front());
    pool.giveBack(first);
    QVERIFY(first.empty());

    const RequestPool::Requests second = pool.take(text.constData(), "plotter-a1", text.constData());
    QCOMPARE(second.size(), std::size_t(1));
    const RequestTexts &texts = second.front();
    QCOMPARE(texts.ip, QString::fromUtf8(text.constData()));
    QCOMPARE(texts.hostname, QStringLiteral("plotter-a1"));
    QCOMPARE(texts.modelname, QString::fromUtf8(text.constData()));
    QCOMPARE(texts.ip.size(), QString::fromUtf8(text.constData()).size());
}

// An answer held back (a late fault) keeps copies of its request's texts
// while the entry goes back to the pool and carries the next request.
void tst_RequestPool::sharedTextsStay()
{
    RequestPool pool;
    RequestPool::Requests first = pool.take("10.0.0.1", "held", "Orv Plotter A1");
    const RequestTexts held = first.front();
    RequestPool::trim(first.front());
    pool.giveBack(first);

    const RequestPool::Requests second = pool.take("10.0.0.2", "next", "Orv Sheetfeed C3");
    QCOMPARE(held.ip, QStringLiteral("10.0.0.1"));
    QCOMPARE(held.hostname, QStringLiteral("held"));
    QCOMPARE(held.modelname, QStringLiteral("Orv Plotter A1"));
    QCOMPARE(second.front().ip, QStringLiteral("10.0.0.2"));
    QCOMPARE(second.front().hostname, QStringLiteral("next"));
    QCOMPARE(second.front().modelname, QStringLiteral("Orv Sheetfeed C3"));
}

// A huge request text does not stay in memory once answered.
void tst_RequestPool::trimGivesLongBuffersUp()
{
    RequestPool pool;
    const QByteArray huge(1 << 20, 'h');
    RequestPool::Requests entry = pool.take(huge.constData(), "plotter-a1", huge.constData());
    QCOMPARE(entry.front().ip.size(), huge.size());
    RequestPool::trim(entry.front());
    QVERIFY(entry.front().ip.capacity() <= RequestPool::KeptCapacity);
    QVERIFY(entry.front().modelname.capacity() <= RequestPool::KeptCapacity);
    QCOMPARE(entry.front().hostname, QStringLiteral("plotter-a1"));
}

QTEST_GUILESS_MAIN(tst_RequestPool)
#include "tst_requestpool.moc"
