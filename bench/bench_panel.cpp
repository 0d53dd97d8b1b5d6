// How long the control window takes to refresh its 1000 rows and to make one
// Change, with every slot in use. Runs offscreen in a temporary directory of
// its own, so it never touches a simulator that is running.
#include "mainwindow.h"

#include "fieldtext.h"
#include "printertable.h"

#include <QtCore/QSharedMemory>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>

#include <cstring>
#include <memory>

// Qt Test calls initTestCase first, then refresh and change in the order declared, then
// cleanupTestCase. Both benchmarks share one window and one segment, so change runs on what
// refresh left behind.
class bench_Panel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void refresh();
    void change();

private:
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
