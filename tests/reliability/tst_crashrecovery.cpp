// Processes that die on the segment: a lock holder killed outright must not
// wedge the others, and a segment whose creator was killed is taken over by
// the next library.
#include "childprocess.h"
#include "segmentdir.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

class tst_CrashRecovery : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void lockHolderKilled_data();
    void lockHolderKilled();
    void segmentLeftBehind_data();
    void segmentLeftBehind();

private:
    QScopedPointer<SegmentDir> workDir;
};

void tst_CrashRecovery::init()
{
    workDir.reset(new SegmentDir);
    QVERIFY(workDir->isValid());
    QVERIFY(QFile::copy(QStringLiteral(EXAMPLE_PRINTERS), workDir->filePath("printers.xml")));
}

// Also what the killed processes left behind.
void tst_CrashRecovery::cleanup()
{
    workDir.reset();
}

void tst_CrashRecovery::lockHolderKilled_data()
{
    QTest::addColumn<QString>("next");   // who needs the lock after the kill
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("a window-style edit goes through") << "editor" << QByteArray("edited\n");
    QTest::newRow("the library initialises") << "init"
        << QByteArray("init 0\nsegment 1742008 1 5 plotter-a1 1\n");
    QTest::newRow("the running library answers again") << "cycles" << QByteArray("done\n");
}

void tst_CrashRecovery::lockHolderKilled()
{
    QFETCH(QString, next);
    QFETCH(QByteArray, expected);

    // Someone keeps the segment alive: a segment holder, or the library.
    QProcess keeper;
    const QString libraryOutput = workDir->filePath("library.out");
    prepare(keeper, workDir->path());
    if (next == "cycles") {
        keeper.setStandardOutputFile(libraryOutput);
        // One client thread that keeps requests waiting until told to stop.
        keeper.start(QStringLiteral(STRESS_CLIENT), {"1", "1000000"});
        QTRY_VERIFY_WITH_TIMEOUT(contentOf(libraryOutput).contains("\nready\n"), 60000);
    } else {
        keeper.start(QStringLiteral(SEGMENT_HELPER), {"hold", "1742008"});
        QVERIFY(keeper.waitForReadyRead(30000));
        QCOMPARE(keeper.readLine(), QByteArray("ready\n"));
    }

    QProcess holder;
    prepare(holder, workDir->path());
    holder.start(QStringLiteral(SEGMENT_WORKER), {"hold-lock"});
    QVERIFY(holder.waitForReadyRead(30000));
    QCOMPARE(holder.readLine(), QByteArray("locked\n"));

    QProcess follower;
    prepare(follower, workDir->path());
    if (next == "editor")
        follower.start(QStringLiteral(SEGMENT_WORKER), {"edit-once"});
    else if (next == "init")
        follower.start(QStringLiteral(ORV_SCENARIO), {"init", "probe", "exit"});
    else
        keeper.write("finish\n");
    QProcess &waiting = next == "cycles" ? keeper : follower;
    // Waiting for the lock while its holder lives: the semaphore counts it.
    QTRY_VERIFY_WITH_TIMEOUT(workDir->lockWaiters() > 0, 30000);
    // On a loaded machine the child can be waiting for the lock before
    // QProcess has heard that it started.
    QVERIFY(waiting.waitForStarted(30000));
    QCOMPARE(waiting.state(), QProcess::Running);

    holder.kill();   // SIGKILL: no chance to release anything
    QVERIFY(holder.waitForFinished(30000));
    QVERIFY(waiting.waitForFinished(60000));
    QCOMPARE(waiting.exitStatus(), QProcess::NormalExit);
    QCOMPARE(waiting.exitCode(), 0);
    const QByteArray output =
        next == "cycles" ? contentOf(libraryOutput) : waiting.readAllStandardOutput();
    QVERIFY2(output.endsWith(expected), output.constData());
    if (next == "cycles") {
        // Every request queued was answered after all.
        const int queued = output.mid(output.indexOf("\nqueued 0 ") + 10).split('\n').at(0).toInt();
        QVERIFY(queued > 0);
        QCOMPARE(output.count("\ninfo <?xml") + output.count("\nlog <?xml"), queued);
    } else {
        keeper.closeWriteChannel();
        QVERIFY(keeper.waitForFinished(30000));
    }
}

void tst_CrashRecovery::segmentLeftBehind_data()
{
    QTest::addColumn<int>("size");

    QTest::newRow("a whole table") << 1742008;
    QTest::newRow("a smaller segment of another build") << 4096;
    QTest::newRow("a larger segment of another build") << 2000000;
}

void tst_CrashRecovery::segmentLeftBehind()
{
    QFETCH(int, size);

    QProcess creator;
    prepare(creator, workDir->path());
    creator.start(QStringLiteral(SEGMENT_HELPER), {"hold", QString::number(size)});
    QVERIFY(creator.waitForReadyRead(30000));
    QCOMPARE(creator.readLine(), QByteArray("ready\n"));
    creator.kill();
    QVERIFY(creator.waitForFinished(30000));

    // Nothing else may look at it first: the last process to detach from a
    // segment removes it. Where its size is not the table's, the size that
    // the library reports shows that it took this segment over.
    QProcess library;
    prepare(library, workDir->path());
    library.start(QStringLiteral(ORV_SCENARIO), {"init", "probe", "exit"});
    QVERIFY(library.waitForFinished(60000));
    const QByteArray output = library.readAllStandardOutput();
    QVERIFY2(output.endsWith("Size of shared memory: 1742008 -" + QByteArray::number(size)
                             + "\ninit 0\nsegment " + QByteArray::number(size)
                             + " 1 5 plotter-a1 1\n"),
             output.constData());
}

QTEST_GUILESS_MAIN(tst_CrashRecovery)
#include "tst_crashrecovery.moc"
