// How long the control window takes to refresh its 1000 rows and to make one
// Change, with every slot in use; then a refresh with the harness pane shown
// and 10,000 journal entries in its view, and 100 entries arriving into it. Runs offscreen in a temporary directory of
// its own, so it never touches a simulator that is running.
#include "mainwindow.h"

#include "harnesspane.h"
#include "journalmodel.h"

#include "fieldtext.h"
#include "printertable.h"

#include <QtCore/QSharedMemory>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QListView>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <cstring>
#include <memory>

class bench_Panel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refresh();
    void change();
    void refreshWithJournal();
    void journalArrives();
    void journalFiltered();

private:
    // count entries as the simulator journals an answer, from seq on.
    static std::vector<JournalLine> answers(std::uint64_t seq, int count);

    // Declared before the window, so it is destroyed after it. The key is resolved when the object
    // is constructed, which is why main sets TMPDIR first.
    QSharedMemory segment{QString::fromLatin1(SharedMemoryKey)};
    std::unique_ptr<MainWindow> window;
};

void bench_Panel::initTestCase()
{
    auto table = std::make_unique<PrinterTable>();
    table->minSeconds = 1;
    table->maxSeconds = 5;
    for (int r = 0; r < PrinterSlots; ++r) {
        PrinterRecord &record = table->records[r];
        const QString n = QString::number(r);
        copyText(record.hostname, "printer-" + n);
        // Splits the slot number over two bytes to keep addresses valid and distinct: slot 500
        // gets 10.0.1.244.
        copyText(record.ip, "10.0." + QString::number(r / 256) + "." + QString::number(r % 256));
        copyText(record.modelname, "Orv Plotter " + n);
        copyText(record.firmwareVersion, "3.4." + n);
        copyText(record.status, QStringLiteral("Awake"));
        copyText(record.partNumber, "PA1-" + n);
        copyText(record.printerType, QStringLiteral("Printer LP1"));
        for (int i = 0; i < AlertSlots; ++i)
            copyText(record.alerts[i], "Alert " + QString::number(i) + " of printer " + n);
        record.inUse = 1;
        record.isNew = 1;
    }
    // Creation fails if the segment already exists; the benchmarks are then not run.
    QVERIFY(segment.create(int(sizeof(PrinterTable))));
    QVERIFY(segment.lock());
    std::memcpy(segment.data(), table.get(), sizeof(PrinterTable));
    segment.unlock();

    // Created only after the full table is in the segment.
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    window->findChild<QTableWidget *>("printersTableWidget")->selectRow(500);
}

void bench_Panel::cleanupTestCase()
{
    window.reset();
}

void bench_Panel::refresh()
{
    // Qt repeats this block as often as its measurement needs and reports the cost of one pass.
    QBENCHMARK {
        window->updatePrintersList();
        QCoreApplication::processEvents();   // the repaint it causes
    }
}

void bench_Panel::change()
{
    // The widgets are looked up by object name, once, outside the timed block.
    auto *hostname = window->findChild<QLineEdit *>("lineEdit_HostName");
    auto *button = window->findChild<QPushButton *>("modifyPushButton");
    // Each pass sets the text again, so it does not depend on what the click leaves in the field.
    QBENCHMARK {
        hostname->setText(QStringLiteral("changed-printer"));
        button->click();
        QCoreApplication::processEvents();
    }
}

std::vector<JournalLine> bench_Panel::answers(std::uint64_t seq, int count)
{
    std::vector<JournalLine> lines;
    for (int i = 0; i < count; ++i, ++seq) {
        JournalLine line;
        line.seq = seq;
        line.kind = KindInformation;
        line.slot = int(seq % PrinterSlots);
        line.ip = QStringLiteral("10.0.%1.%2").arg(line.slot / 256).arg(line.slot % 256);
        line.hostname = QStringLiteral("printer-%1").arg(line.slot);
        line.text = QStringLiteral("%1 2026-01-01T00:00:00.000Z information slot=%2 "
                                   "status=\"OK\" cycle=%1 length=324 ip=\"%3\" "
                                   "hostname=\"%4\" modelname=\"Orv Plotter %2\"")
                        .arg(seq).arg(line.slot).arg(line.ip, line.hostname);
        lines.push_back(std::move(line));
    }
    return lines;
}

void bench_Panel::refreshWithJournal()
{
    window->showHarness();
    auto *pane = window->findChild<HarnessPane *>(QStringLiteral("harnessPane"));
    pane->journal()->append(answers(1, JournalKept));
    QCOMPARE(window->findChild<QListView *>("journalView")->model()->rowCount(), JournalKept);
    QCoreApplication::processEvents();
    // Painted whole each time, the pane's visible rows included: the most
    // a refresh can cost.
    QBENCHMARK {
        window->updatePrintersList();
        pane->refresh();
        window->repaint();
        QCoreApplication::processEvents();
    }
}

void bench_Panel::journalArrives()
{
    auto *pane = window->findChild<HarnessPane *>(QStringLiteral("harnessPane"));
    std::uint64_t seq = JournalKept + 1;
    QBENCHMARK {
        pane->journal()->append(answers(seq, 100));
        seq += 100;
        window->repaint();
        QCoreApplication::processEvents();
    }
    QCOMPARE(window->findChild<QListView *>("journalView")->model()->rowCount(), JournalKept);
}

void bench_Panel::journalFiltered()
{
    // Each change of the printer filter looks at all 10,000 entries again.
    auto *slot = window->findChild<QSpinBox *>(QStringLiteral("journalSlotFilter"));
    int value = 0;
    QBENCHMARK {
        slot->setValue(value);
        value = (value + 7) % PrinterSlots;
        window->repaint();
        QCoreApplication::processEvents();
    }
    slot->setValue(-1);
}

int main(int argc, char *argv[])
{
    // Keep the segment's key away from any simulator that may be running.
    QTemporaryDir tmp;
    qputenv("TMPDIR", QFile::encodeName(tmp.path()));
    // A platform chosen in the environment wins, so the benchmark can also run on a real display.
    // QApplication reads the variable when constructed, so this has to come before it.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Constructed after the application and destroyed before it, as its widgets require.
    bench_Panel bench;
    return QTest::qExec(&bench, argc, argv);
}

#include "bench_panel.moc"
