// fauxprint-ctl against a segment that is not the simulator's usual one: a
// segment smaller than the table.
#include "ctlrun.h"
#include "fieldtext.h"
#include "printertable.h"

#include <QtCore/QSharedMemory>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <cstring>
#include <memory>

namespace {

// A segment created by this process in a temporary directory of its own.
// Qt names the semaphore's key file when the segment is created, so TMPDIR
// points there until then.
struct OwnSegment
{
    QTemporaryDir tmp;
    std::unique_ptr<QSharedMemory> memory;

    explicit OwnSegment(int size)
    {
        const QByteArray savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        memory = std::make_unique<QSharedMemory>(QString::fromLatin1(SharedMemoryKey));
        const bool created = memory->create(size);
        qputenv("TMPDIR", savedTmp);
        if (created && memory->lock()) {
            std::memset(memory->data(), 0, size_t(size));
            memory->unlock();
        }
    }
    QByteArray bytes()
    {
        QByteArray copy;
        if (memory->lock()) {
            copy = QByteArray(static_cast<const char *>(memory->constData()), memory->size());
            memory->unlock();
        }
        return copy;
    }
};

} // namespace

class tst_CtlSegment : public QObject
{
    Q_OBJECT
private slots:
    void smallerSegment_data();
    void smallerSegment();
};

void tst_CtlSegment::smallerSegment_data()
{
    QTest::addColumn<int>("records");   // whole records in the segment; -1: half a header
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("an edit of a slot inside it")
        << 3 << QStringList{ "set", "2", "--hostname", "fits" } << 0
        << "warning: the segment holds 5234 bytes";
    QTest::newRow("an edit of a slot beyond its end")
        << 3 << QStringList{ "set", "3", "--hostname", "beyond" } << 1
        << "slot 3 lies beyond the end of the segment";
    QTest::newRow("send --all, which writes every slot")
        << 3 << QStringList{ "send", "--all" } << 1 << "too few for every slot";
    QTest::newRow("import, which writes every slot")
        << 3 << QStringList{ "import", EXAMPLE_PRINTERS } << 1 << "too few for every slot";
    QTest::newRow("delays in a header alone") << 0 << QStringList{ "delays", "3", "4" } << 0
                                              << "warning: the segment holds 8 bytes";
    QTest::newRow("delays in half a header") << -1 << QStringList{ "delays", "3", "4" } << 1
                                             << "too few for the delays";
}

// A segment of another size, left by another build, is used as found and
// never written past its end; a command that would not reach what it writes
// is refused.
void tst_CtlSegment::smallerSegment()
{
    QFETCH(int, records);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);

    const int size = records < 0 ? 4 : int(offsetof(PrinterTable, records) + size_t(records) * sizeof(PrinterRecord));
    OwnSegment segment(size);
    QCOMPARE(segment.memory->size(), size);
    const QByteArray before = segment.bytes();

    const Run run = runCtl(arguments, withTmpdir(segment.tmp.path()));
    QCOMPARE(run.status, status);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    const QByteArray after = segment.bytes();
    if (status != 0) {
        QVERIFY(after == before);
    } else if (arguments.first() == QLatin1String("set")) {
        const auto *record = reinterpret_cast<const PrinterRecord *>(
            after.constData() + offsetof(PrinterTable, records)) + 2;
        QCOMPARE(readText(record->hostname), QStringLiteral("fits"));
        QCOMPARE(int(record->inUse), 1);
    } else {
        QCOMPARE(after.left(8), QByteArray("\3\0\0\0\4\0\0\0", 8));
    }
}

QTEST_GUILESS_MAIN(tst_CtlSegment)
#include "tst_ctl_segment.moc"
