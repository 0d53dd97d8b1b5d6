// The control window and a segment that changes under it: the slot numbers on
// its rows, a slot freed by another tool, a lock that cannot be taken, a
// segment shorter than the table.
#include "windowfixture.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtTest/QtTest>

#include <sys/ipc.h>
#include <sys/sem.h>

#include <cstddef>

class tst_WindowFollow : public QObject, public WindowFixture
{
    Q_OBJECT

private slots:
    void cleanup() { stop(); }

    void rowHeadersAreSlotNumbers();
    void sendLeavesFreedSlotFree();
    void lockFailureWritesNothing();
    void shortSegment();
};

void tst_WindowFollow::rowHeadersAreSlotNumbers()
{
    QVERIFY(start(nullptr));
    for (int r = 0; r < PrinterSlots; ++r) {
        const QTableWidgetItem *header = tableWidget()->verticalHeaderItem(r);
        QVERIFY2(header && header->text() == QString::number(r), qPrintable(QString::number(r)));
    }
}

void tst_WindowFollow::sendLeavesFreedSlotFree()
{
    // The window still shows row 1 in use when another tool frees it.
    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    select(1);
    segment->edit([](PrinterTable &t) { t.records[1] = PrinterRecord{}; });
    click("pushButton_Send");
    QVERIFY(allZero(segment->record(1)));
    QCOMPARE(shownRow(1), Dashes);
}

// The segment's lock is a System V semaphore that Qt keys with ftok() on a
// file in the temporary directory. With the semaphore removed and its key
// file a dangling link, no process can take the lock until the link goes.
void tst_WindowFollow::lockFailureWritesNothing()
{
    const auto table = exampleTable();
    QVERIFY(start(table.get()));
    select(0);
    child<QLineEdit>("lineEdit_HostName")->setText("must-not-arrive");

    const QStringList keyFiles =
        QDir(QDir::tempPath()).entryList({QStringLiteral("qipc_systemsem_*")}, QDir::Files);
    QCOMPARE(keyFiles.size(), 1);
    const QString keyFile = QDir(QDir::tempPath()).filePath(keyFiles.first());
    const int semaphore = semget(ftok(QFile::encodeName(keyFile).constData(), 'Q'), 1, 0);
    QVERIFY(semaphore != -1);
    QVERIFY(semctl(semaphore, 0, IPC_RMID) == 0);
    QVERIFY(QFile::remove(keyFile));
    QVERIFY(QFile::link(QDir::tempPath() + "/no-such-file", keyFile));

    click("modifyPushButton");
    QCOMPARE(status(), QString("ERROR shared memory lock failed"));

    QVERIFY(QFile::remove(keyFile));   // the lock works again
    QCOMPARE(readText(segment->record(0).hostname), QString("plotter-a1"));
}

// A segment that another build made smaller than the table: the window shows
// and edits the records it holds and never reaches past its end.
void tst_WindowFollow::shortSegment()
{
    const auto table = exampleTable();
    const int size = int(offsetof(PrinterTable, records) + 3 * sizeof(PrinterRecord));
    QVERIFY(start(table.get(), size));
    QCOMPARE(shownRow(2).first(), QString::fromUtf8("drucker-büro"));
    QCOMPARE(shownRow(4), Dashes);      // beyond the segment: the window's zeros
    QCOMPARE(shownRow(999), Dashes);

    select(2);
    child<QLineEdit>("lineEdit_HostName")->setText("last-held");
    click("modifyPushButton");
    QCOMPARE(readText(segment->record(2).hostname), QString("last-held"));
    segment->edit([](PrinterTable &t) { copyText(t.records[1].hostname, QStringLiteral("seen")); });
    select(1);
    click("pushButton_Send");
    QCOMPARE(shownRow(1).first(), QString("seen"));
}

QTEST_MAIN(tst_WindowFollow)
#include "tst_windowfollow.moc"
