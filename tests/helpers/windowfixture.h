// The control window against a segment of its own, with the segment in the
// simulator's part, for the window's tests.
#ifndef FAUXPRINT_WINDOWFIXTURE_H
#define FAUXPRINT_WINDOWFIXTURE_H

#include "mainwindow.h"

#include "fieldtext.h"
#include "printertable.h"
#include "segmentdir.h"

#include <QtCore/QSharedMemory>
#include <QtTest/QtTest>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QTableWidget>

#include <algorithm>
#include <cstring>
#include <memory>

// The segment as the simulator library creates and edits it. Within one test
// process it stands for the other process: it has its own QSharedMemory
// object and takes the same system-wide lock.
class Segment
{
public:
    Segment() : memory(QString::fromLatin1(SharedMemoryKey)) {}

    // A segment of size bytes holds the first size bytes of table; a test's
    // edits then keep to the records it holds.
    bool create(const PrinterTable &table, int size = int(sizeof(PrinterTable)))
    {
        if (!memory.create(size))
            return false;
        edit([&](PrinterTable &t) { std::memcpy(&t, &table, size_t(size)); });
        return true;
    }

    template <typename Change>
    void edit(Change change)
    {
        QVERIFY(memory.lock());
        change(*static_cast<PrinterTable *>(memory.data()));
        memory.unlock();
    }

    std::unique_ptr<PrinterTable> read()
    {
        auto table = std::make_unique<PrinterTable>();
        edit([&](PrinterTable &t) {
            std::memcpy(table.get(), &t, std::min(size_t(memory.size()), sizeof *table));
        });
        return table;
    }

    PrinterRecord record(int r) { return read()->records[r]; }

    QSharedMemory memory;
};

inline void setPrinter(PrinterRecord &record, const QStringList &fields, const QStringList &alerts = {})
{
    copyText(record.hostname, fields.value(0));
    copyText(record.ip, fields.value(1));
    copyText(record.modelname, fields.value(2));
    copyText(record.firmwareVersion, fields.value(3));
    copyText(record.status, fields.value(4));
    copyText(record.partNumber, fields.value(5));
    copyText(record.printerType, fields.value(6));
    for (int i = 0; i < alerts.size(); ++i)
        copyText(record.alerts[i], alerts.at(i));
    record.inUse = 1;
    record.isNew = 1;
}


inline bool sameRecord(const PrinterRecord &a, const PrinterRecord &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

inline bool allZero(const PrinterRecord &r)
{
    return sameRecord(r, PrinterRecord{});
}

template <typename List>
inline List repeated(int n, const typename List::value_type &value)
{
    List list;
    while (list.size() < n)
        list << value;
    return list;
}

static const QStringList Dashes = repeated<QStringList>(7, QStringLiteral("-"));

// Rows 0, 1, 2, 4 and 999 hold printers; row 3 is free but not clean.
inline std::unique_ptr<PrinterTable> exampleTable()
{
    auto table = std::make_unique<PrinterTable>();
    table->minSeconds = 1;
    table->maxSeconds = 5;
    PrinterRecord *r = table->records;
    setPrinter(r[0], {"plotter-a1", "192.168.10.11", "Orv Plotter A1", "3.4.1", "Awake",
                      "PA1-0001", "Printer LP1"},
               {"Cyan ink low", "Maintenance due in 30 days"});
    setPrinter(r[1], {"plotter-b2", "192.168.10.12", "Orv Plotter B2", "3.5.0",
                      "Busy with activities", "PB2-0042", "Printer PP2"},
               {"Paper roll almost empty"});
    setPrinter(r[2], {QString::fromUtf8("drucker-büro"), "10.0.0.7",
                      QString::fromUtf8("Modèle ∑ 日本"), QString::fromUtf8("v2 ü"), "Sleep",
                      QString::fromUtf8("Teil-Nr. ä"), "Docker"},
               {QString::fromUtf8("Tonerstand niedrig ä"), QString(),
                QString::fromUtf8("Papierstau 紙")});
    setPrinter(r[3], {"ghost", "10.0.0.3", "left over", "", "Awake", "", "Virtual"});
    r[3].inUse = 0;
    setPrinter(r[4], {"odd-one", "10.0.0.4", "Orv Odd", "", "Paused", "X-4", "Plotter XL"});
    r[4].inUse = 2;
    r[4].isNew = 0;
    setPrinter(r[999], {"last-slot", "10.0.3.231", "Orv Sheetfeed C3", "1.2.7", "With alerts",
                        "SC3-1100", "Printer PP1"});
    return table;
}

// The window and the segment of one test, and the operator's hands. Each test
// runs in a SegmentDir of its own: Qt makes the key files afresh for every
// segment, and a fresh key file can meet the key of a segment that some
// killed process left behind.
class WindowFixture
{
protected:
    // Creates the segment from table (none for a null table), then the window.
    bool start(const PrinterTable *table, int segmentSize = int(sizeof(PrinterTable)))
    {
        segmentDir = std::make_unique<SegmentDir>();
        if (!segmentDir->useAsTempDir())
            return false;
        if (table) {
            segment = std::make_unique<Segment>();
            if (!segment->create(*table, segmentSize))
                return false;
        }
        window = std::make_unique<MainWindow>();
        return true;
    }

    void stop()
    {
        window.reset();
        segment.reset();   // the last one to detach: the segment goes away
        segmentDir.reset();
    }

    template <typename T = QWidget>
    T *child(const QString &name) const { return window->findChild<T *>(name); }
    QTableWidget *tableWidget() const { return child<QTableWidget>("printersTableWidget"); }
    QListWidget *alertList() const { return child<QListWidget>("listWidget_alerts"); }
    QString status() const { return window->statusBar()->currentMessage(); }
    void click(const char *button) { child<QPushButton>(button)->click(); }

    void select(int row)
    {
        // Selecting the row that is already selected would load nothing.
        tableWidget()->clearSelection();
        tableWidget()->selectRow(row);
    }

    QStringList shownRow(int row) const
    {
        QStringList shown;
        for (int c = 0; c < 7; ++c) {
            const QTableWidgetItem *item = tableWidget()->item(row, c);
            shown << (item ? item->text() : QStringLiteral("<no item>"));
        }
        return shown;
    }

    void enter(const QString &field, const QString &text)
    {
        auto *edit = child<QLineEdit>(field);
        edit->setText(text);
        QTest::keyClick(edit, Qt::Key_Return);
    }

    std::unique_ptr<SegmentDir> segmentDir;
    std::unique_ptr<Segment> segment;
    std::unique_ptr<MainWindow> window;
};

#endif // FAUXPRINT_WINDOWFIXTURE_H
