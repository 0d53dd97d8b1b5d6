// fauxprint-ctl against segments that are not the simulator's usual one: a
// segment smaller than the table, one left behind by a killed process, and
// one that another process edits while the tool is at work on it.
#include "ctlrun.h"
#include "fieldtext.h"
#include "controllayout.h"
#include "printertable.h"
#include "segmentdir.h"
#include "sharedsegment.h"

#include <QtCore/QDir>
#include <QtCore/QScopeGuard>
#include <QtCore/QSharedMemory>
#include <QtTest/QtTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>

namespace {

// A segment created by this process in a temporary directory of its own,
// which stays this process's TMPDIR while the segment lives.
struct OwnSegment
{
    SegmentDir tmp;
    std::unique_ptr<QSharedMemory> memory;

    explicit OwnSegment(int size)
    {
        tmp.useAsTempDir();
        memory = std::make_unique<QSharedMemory>(QString::fromLatin1(SharedMemoryKey));
        if (memory->create(size) && memory->lock()) {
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

// The System V identifier of the table segment in dir, or of its lock.
int systemId(const SegmentDir &dir, bool semaphore)
{
    const key_t key = dir.systemKey(SharedMemoryKey, semaphore);
    return semaphore ? semget(key, 0, 0) : shmget(key, 0, 0);
}

// Processes attached to the segment of key segmentKey in dir; -1 for none.
int processesAttached(const SegmentDir &dir, const char *segmentKey)
{
    shmid_ds status{};
    const int id = shmget(dir.systemKey(segmentKey, false), 0, 0);
    return id == -1 || shmctl(id, IPC_STAT, &status) != 0 ? -1 : int(status.shm_nattch);
}

// When a test fails before its own cleanup, this ends the process and lets
// the tool remove what it left, before the directory and its key files go.
auto leftoversRemover(QProcess &process, const QProcessEnvironment &environment)
{
    return qScopeGuard([&process, environment] {
        process.kill();
        process.waitForFinished();
        runCtl({ "cleanup" }, environment);
    });
}

// A process that makes the table segment and holds it, as a host does, with
// no control segment beside it, in a temporary directory of its own. When
// the test ends, the holder is killed and the tool removes what it left.
struct HeldTable
{
    SegmentDir tmp;
    const QProcessEnvironment environment{ withTmpdir(tmp.path()) };
    QProcess holder;

    HeldTable()
    {
        holder.setProcessEnvironment(environment);
        holder.start(QStringLiteral(SEGMENT_HELPER),
                     { "hold", QString::number(sizeof(PrinterTable)) });
    }
    ~HeldTable()
    {
        holder.kill();
        holder.waitForFinished();
        runCtl({ "cleanup" }, environment);
    }
    bool ready()
    {
        return tmp.isValid() && holder.waitForReadyRead(30000)
            && holder.readLine() == "ready\n";
    }
};

int waiters(int semaphore)
{
    return semctl(semaphore, 0, GETNCNT);
}

bool changeSemaphore(int semaphore, short change)
{
    sembuf operation{ 0, change, SEM_UNDO };
    return semop(semaphore, &operation, 1) == 0;
}

} // namespace

class tst_CtlSegment : public QObject
{
    Q_OBJECT
private slots:
    void smallerSegment_data();
    void smallerSegment();
    void cleanupAfterKilledHolder();
    void cleanupAfterKilledHost();
    void editIsOneLockHold();
    void deadControlSegmentLeftAlone();
    void controlCommandsOnlyLook_data();
    void controlCommandsOnlyLook();
    void lookingCreatesNothing_data();
    void lookingCreatesNothing();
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

// A process killed while attached leaves the segment, its semaphore and
// their key files; the tool finds no simulator in them and removes them
// once no process is attached.
void tst_CtlSegment::cleanupAfterKilledHolder()
{
    HeldTable held;
    QVERIFY(held.ready());
    // Both segments' key files, as the directory made them.
    const QStringList keyFiles = QDir(held.tmp.path()).entryList(QDir::Files);
    QCOMPARE(keyFiles.size(), 4);
    const int segment = systemId(held.tmp, false);
    const int semaphore = systemId(held.tmp, true);
    QVERIFY(segment != -1 && semaphore != -1);

    const Run refused = runCtl({ "cleanup" }, held.environment);
    QCOMPARE(refused.status, 1);
    QCOMPARE(refused.err, QByteArray("fauxprint-ctl: 1 process(es) attached to the shared "
                                     "memory segment; nothing removed\n"));
    QCOMPARE(runCtl({ "status" }, held.environment).status, 0);
    QCOMPARE(QDir(held.tmp.path()).entryList(QDir::Files), keyFiles);

    held.holder.kill();   // SIGKILL: nothing of Qt's own cleanup runs
    QVERIFY(held.holder.waitForFinished(30000));
    const Run abandoned = runCtl({ "status" }, held.environment);
    QCOMPARE(abandoned.status, 3);
    QVERIFY2(abandoned.err.contains("held by no live process")
                 && abandoned.err.contains("\"fauxprint-ctl cleanup\" removes it"),
             abandoned.err.constData());
    QCOMPARE(QDir(held.tmp.path()).entryList(QDir::Files), keyFiles);   // looking removes nothing

    const Run cleanup = runCtl({ "cleanup" }, held.environment);
    QVERIFY2(cleanup.status == 0, cleanup.err.constData());
    QCOMPARE(cleanup.err, QByteArray());
    QList<QByteArray> lines = cleanup.out.split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    QVERIFY2(lines.size() >= 2, cleanup.out.constData());
    QList<QByteArray> expected = {
        QStringLiteral("removed the shared memory segment (id %1, %2 bytes)")
            .arg(segment).arg(sizeof(PrinterTable)).toUtf8(),
        QStringLiteral("removed the semaphore of the shared memory segment (id %1)")
            .arg(semaphore).toUtf8(),
    };
    for (const QString &file : keyFiles)
        expected += "removed " + QFile::encodeName(held.tmp.filePath(file));
    // The objects first, then the key files, in no order of their own.
    std::sort(lines.begin() + 2, lines.end());
    std::sort(expected.begin() + 2, expected.end());
    QCOMPARE(lines, expected);
    shmid_ds segmentInfo;
    QCOMPARE(shmctl(segment, IPC_STAT, &segmentInfo), -1);
    QCOMPARE(semctl(semaphore, 0, GETVAL), -1);
    QCOMPARE(QDir(held.tmp.path()).entryList(QDir::Files), QStringList());

    const Run again = runCtl({ "cleanup" }, held.environment);
    QCOMPARE(again.status, 0);
    QCOMPARE(again.out, "nothing to remove in " + QFile::encodeName(held.tmp.path()) + '\n');
    QCOMPARE(runCtl({ "status" }, held.environment).status, 3);
}

// A library host killed while running leaves both of its segments; cleanup
// takes the two, and everything Qt made in the temporary directory.
void tst_CtlSegment::cleanupAfterKilledHost()
{
    SegmentDir tmp;
    QTemporaryDir work;
    QVERIFY(tmp.isValid() && work.isValid());
    QVERIFY(QFile::copy(QStringLiteral(EXAMPLE_PRINTERS), work.filePath("printers.xml")));
    const QProcessEnvironment environment = withTmpdir(tmp.path());
    QProcess host;
    host.setProcessEnvironment(environment);
    host.setStandardOutputFile(QProcess::nullDevice());
    host.start(QStringLiteral(CTL_SIMHOST), { work.path() });
    const auto removeLeftovers = leftoversRemover(host, environment);
    QVERIFY(host.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(runCtl({ "status" }, environment).status, 0, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(runCtl({ "faults" }, environment).status, 0, 30000);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files).size(), 4);

    host.kill();
    QVERIFY(host.waitForFinished(30000));
    // Every tool and host on the machine looks into the user's control
    // segments for a moment, and one that saw this host alive may still be
    // looking: cleanup refuses while anything is attached, so it runs once
    // nothing is.
    QTRY_COMPARE_WITH_TIMEOUT(processesAttached(tmp, ControlMemoryKey), 0, 30000);
    const Run cleanup = runCtl({ "cleanup" }, environment);
    QVERIFY2(cleanup.status == 0, cleanup.err.constData());
    QVERIFY2(cleanup.out.contains("removed the shared memory segment (id")
                 && cleanup.out.contains("removed the control segment (id")
                 && cleanup.out.contains("removed the semaphore of the control segment"),
             cleanup.out.constData());
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), QStringList());
    QCOMPARE(runCtl({ "status" }, environment).status, 3);
}

// An edit reads, changes and writes the table within one hold of the lock,
// so that a change another process makes meanwhile is never written over.
// The lock is a System V semaphore: a release hands it to the first process
// waiting. This test queues a second editor behind the tool's first take of
// the lock; an edit split into a read hold and a write hold lets that editor
// in between and then writes back the table it read before.
void tst_CtlSegment::editIsOneLockHold()
{
    OwnSegment segment(int(sizeof(PrinterTable)));
    auto *table = static_cast<PrinterTable *>(segment.memory->data());
    table->records[0].inUse = 1;
    copyText(table->records[0].hostname, QStringLiteral("before"));
    const int lock = systemId(segment.tmp, true);
    QVERIFY(lock != -1);

    QVERIFY(changeSemaphore(lock, -1));
    QProcess ctl;
    ctl.setProcessEnvironment(withTmpdir(segment.tmp.path()));
    ctl.start(QStringLiteral(FAUXPRINT_CTL), { "set", "0", "--hostname", "from-ctl" });
    QTRY_COMPARE_WITH_TIMEOUT(waiters(lock), 1, 30000);   // the tool, attaching

    // Holds the lock from the tool's attach to the first take of its edit.
    std::atomic<bool> held{ false };
    std::atomic<bool> release{ false };
    std::thread gate([&] {
        held = changeSemaphore(lock, -1);
        while (!release)
            std::this_thread::yield();
        changeSemaphore(lock, 1);
    });
    std::thread editor;
    // On a failure below, removing the semaphore ends the threads' waits.
    auto joinThreads = qScopeGuard([&] {
        if (!release) {
            release = true;
            semctl(lock, 0, IPC_RMID);
        }
        gate.join();
        if (editor.joinable())
            editor.join();
    });
    QTRY_COMPARE_WITH_TIMEOUT(waiters(lock), 2, 30000);
    QVERIFY(changeSemaphore(lock, 1));
    QTRY_VERIFY_WITH_TIMEOUT(held, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(waiters(lock), 1, 30000);   // the tool, editing

    editor = std::thread([&] {
        if (changeSemaphore(lock, -1)) {
            copyText(table->records[5].hostname, QStringLiteral("from-editor"));
            table->records[5].inUse = 1;
            changeSemaphore(lock, 1);
        }
    });
    QTRY_COMPARE_WITH_TIMEOUT(waiters(lock), 2, 30000);
    release = true;
    joinThreads.dismiss();
    gate.join();
    editor.join();
    QVERIFY(ctl.waitForFinished(30000));
    QCOMPARE(ctl.exitCode(), 0);

    QVERIFY(changeSemaphore(lock, -1));
    const QString ctlEdit = readText(table->records[0].hostname);
    const QString otherEdit = readText(table->records[5].hostname);
    QVERIFY(changeSemaphore(lock, 1));
    QCOMPARE(ctlEdit, QStringLiteral("from-ctl"));
    QCOMPARE(otherEdit, QStringLiteral("from-editor"));
}

// A tool or host checks that no simulator of another TMPDIR claims its
// table by looking into the user's control segments. One that nobody holds
// is a run that ended: a look would attach to it for a moment, and a
// cleanup of it at that moment would refuse.
void tst_CtlSegment::deadControlSegmentLeftAlone()
{
    SegmentDir dead;
    QVERIFY(dead.isValid());
    const int control = shmget(dead.systemKey(ControlMemoryKey, false), sizeof(ControlBlock),
                               IPC_CREAT | IPC_EXCL | 0600);
    QVERIFY(control != -1);
    // A table with no control segment beside it: the tool looks around.
    HeldTable held;
    QVERIFY(held.ready());
    QCOMPARE(runCtl({ "status" }, held.environment).status, 0);
    shmid_ds status{};
    QCOMPARE(shmctl(control, IPC_STAT, &status), 0);
    QCOMPARE(status.shm_lpid, pid_t(0));   // nobody ever attached
}

void tst_CtlSegment::controlCommandsOnlyLook_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("journal --follow") << QStringList{ "journal", "--follow" };
    QTest::newRow("cycle") << QStringList{ "cycle" };
    QTest::newRow("wait idle") << QStringList{ "wait", "idle", "--timeout=1" };
}

// A host that is ending has removed its control segment and still holds the
// table. A command that needs the control segment says there is none; it
// must not attach to the table to find that out: while it held it, a
// "status" beside it would take the table for a live simulator's, after
// the host had gone.
void tst_CtlSegment::controlCommandsOnlyLook()
{
    QFETCH(QStringList, arguments);
    HeldTable held;
    QVERIFY(held.ready());
    const int segment = systemId(held.tmp, false);
    QVERIFY(segment != -1);

    const Run run = runCtl(arguments, held.environment);
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains("no control segment"), run.err.constData());
    // The last process to attach or detach is still the holder.
    shmid_ds status{};
    QCOMPARE(shmctl(segment, IPC_STAT, &status), 0);
    QCOMPARE(qint64(status.shm_lpid), held.holder.processId());
    QCOMPARE(int(status.shm_nattch), 1);
}

void tst_CtlSegment::lookingCreatesNothing_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("table") << QByteArray(SharedMemoryKey);
    QTest::newRow("control segment") << QByteArray(ControlMemoryKey);
}

// A tool that looks for a segment before the simulator has made it must
// leave nothing of its own, not even while it runs: a semaphore it made
// would be removed when it ends, and a simulator that had meanwhile taken
// that semaphore as its lock would then share the lock with a second holder.
void tst_CtlSegment::lookingCreatesNothing()
{
    QFETCH(QByteArray, key);
    SegmentDir tmp;
    QVERIFY(tmp.useAsTempDir());
    const QStringList keyFiles = QDir(tmp.path()).entryList(QDir::Files);

    QSharedMemory memory(QString::fromLatin1(key));
    QVERIFY(!attachExisting(memory));
    QCOMPARE(semget(tmp.systemKey(key.constData(), true), 0, 0), -1);
    QCOMPARE(QDir(tmp.path()).entryList(QDir::Files), keyFiles);
}

QTEST_GUILESS_MAIN(tst_CtlSegment)
#include "tst_ctl_segment.moc"
