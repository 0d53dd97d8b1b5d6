// One client's session through the exported functions and the library's own
// update thread. Library state is one-shot, so this process runs exactly one
// scenario.
#include "fauxprint.h"
#include "printerinformation.h"
#include "printertable.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSharedMemory>
#include <QtCore/QTemporaryDir>
#include <QtTest/QtTest>

#include <mutex>

namespace {

// Every document expected below starts with this text, with the root element directly after it and
// no line break between.
const QByteArray Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";

// Filled on the update thread, read on the test's. A std::mutex, which
// ThreadSanitizer sees through, unlike QMutex's contended path inside Qt.
std::mutex mutex;
// Guarded by mutex. An entry is the callback's kind, a colon and the document's bytes, so one list
// shows both the contents and the order of the callbacks.
QByteArrayList received;

// Copies the bytes during the call, so the list does not depend on how long the library keeps the
// document. It also reads the byte just past length, which must therefore be readable; if that
// byte is not zero, the added " (no NUL)" makes the later comparison fail.
void keep(const char *kind, const char *document, unsigned long length)
{
    std::lock_guard<std::mutex> locker(mutex);
    received << QByteArray(kind) + ": " + QByteArray(document, int(length))
                    + (document[length] == '\0' ? "" : " (no NUL)");
}

void onNewPrinter(void *, const char *document, int length)
{
    keep("new", document, static_cast<unsigned long>(length));
}

void onInformation(void *, const char *document, unsigned long length)
{
    keep("information", document, length);
}

void onLogFile(void *, const char *document, unsigned long length)
{
    keep("logfile", document, length);
}

// Takes the lock itself, so the polling macros can call it while the update thread appends. It
// must not be called with mutex already held, since std::mutex is not recursive.
int receivedCount()
{
    std::lock_guard<std::mutex> locker(mutex);
    return received.size();
}

} // namespace

class tst_UpdateThread : public QObject
{
    Q_OBJECT
private slots:
    void session();
};

void tst_UpdateThread::session()
{
    // The definitions file and the log folder are named by relative paths, so the working
    // directory moves to a fresh folder before the library starts.
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    QVERIFY(QDir::setCurrent(directory.path()));
    QFile definitions("printers.xml");
    QVERIFY(definitions.open(QIODevice::WriteOnly));
    definitions.write(
        "<Printers>"
        "<Printer hostname=\"plotter-a1\" ip=\"192.168.10.11\" modelname=\"Orv Plotter A1\">"
        "<Information status=\"Awake\" firmwareVersion=\"3.4.1\" printerType=\"Printer LP1\""
        " partNumber=\"PA1-0001\"/><Alerts><Alert>Cyan ink low</Alert></Alerts></Printer>"
        "<Printer hostname=\"say &quot;hi&quot;\" ip=\"10.0.0.2\" modelname=\"M\"/>"
        "</Printers>");
    // Closing flushes the XML to disk, which has to happen before initialisation.
    definitions.close();

    // Subscriptions and requests before initialisation are kept.
    QCOMPARE(OrvDiscoverySubscribe(onNewPrinter, nullptr), 0);
    QCOMPARE(OrvPrinterInformationSubscribe(onInformation, nullptr), 0);
    QCOMPARE(OrvPrinterLogFileSubscribe(onLogFile, nullptr), 0);
    QCOMPARE(OrvDiscoveryGetPrinterLogFile("10.0.0.2", "say \"hi\"", "M"), 0);
    QCOMPARE(OrvDiscoveryGetPrinterInformation("192.168.10.11", "plotter-a1", "Orv Plotter A1"), 0);
    QCOMPARE(OrvDiscoveryInit(), 0);

    // Cycles every second from the first one on.
    QSharedMemory segment(QString::fromLatin1(SharedMemoryKey));
    // Attaching does not create the segment, so this succeeds only once initialisation has made
    // it.
    QVERIFY(segment.attach());
    segment.lock();
    static_cast<PrinterTable *>(segment.data())->maxSeconds = 1;
    segment.unlock();

    // The first cycle comes when the sleep in progress at initialisation ends.
    QTRY_COMPARE_WITH_TIMEOUT(receivedCount(), 4, 20000);
    QByteArrayList documents;
    {
        // Copying and clearing share one hold of the lock, so no document can arrive between them
        // and be dropped.
        std::lock_guard<std::mutex> locker(mutex);
        documents = received;
        received.clear();
    }
    // New printers come first, then information, then the log file, although the log file was
    // requested before the information.
    QCOMPARE(documents.mid(0, 3),
             (QByteArrayList{
                 "new: " + Declaration
                     + "<Printer hostname=\"plotter-a1\" ip=\"192.168.10.11\" modelname=\"Orv Plotter A1\"/>",
                 "new: " + Declaration
                     + "<Printer hostname=\"say &quot;hi&quot;\" ip=\"10.0.0.2\" modelname=\"M\"/>",
                 "information: " + Declaration
                     + "<PrinterInformation hostname= \"plotter-a1\"> <status>Awake</status>"
                       " <firmwareVersion>3.4.1</firmwareVersion> <partNumber>PA1-0001</partNumber>"
                       " <printerType>Printer LP1</printerType><Alerts><Alert>Cyan ink low</Alert>"
                       "</Alerts></PrinterInformation>"}));
    // Only the start is compared, because the file name goes on after the last hyphen with text
    // this test leaves open.
    const QByteArray logAnswer = documents.at(3);
    QVERIFY2(logAnswer.startsWith("logfile: " + Declaration
                                  + "<PrinterLogFileInformation hostname=\"say &quot;hi&quot;\">"
                                    " <status>OK</status> <path>./logs/</path>"
                                    " <filename>PrinterLog-say &quot;hi&quot;-"),
             logAnswer.constData());
    QCOMPARE(QDir("logs").entryList(QDir::Files).size(), 1);

    // A request made now is answered by one of the next cycles.
    QCOMPARE(OrvDiscoveryGetPrinterInformation("10.0.0.9", "ghost", "M"), 0);
    // The list was emptied above, so the count starts again from zero.
    QTRY_COMPARE_WITH_TIMEOUT(receivedCount(), 1, 20000);
    {
        std::lock_guard<std::mutex> locker(mutex);
        // A printer that is not in the definitions still gets an answer, with the status
        // Unreachable and no other elements.
        QCOMPARE(received.at(0), "information: " + Declaration
                                     + "<PrinterInformation hostname= \"ghost\">"
                                       " <status>Unreachable</status></PrinterInformation>");
    }

    // The direct query, and its buffer released through the library.
    PrinterInformation information;
    QVERIFY(information.init());
    char *buffer = nullptr;
    unsigned long size = 0;
    // This query names the printer by IP alone. The printer has no Information element in the
    // definitions, so its status and firmware version come back as empty attributes.
    QVERIFY(information.getPrinterInformation("10.0.0.2", &buffer, size));
    QCOMPARE(QByteArray(buffer, int(size)),
             Declaration + "<Information hostname=\"say &quot;hi&quot;\" status=\"\" firmwareVersion=\"\"/>");
    QCOMPARE(OrvDiscoveryDeleteBuffer(&buffer), 0);
    QVERIFY(!buffer);
    // A second release finds the pointer already null and must still return 0.
    QCOMPARE(OrvDiscoveryDeleteBuffer(&buffer), 0);
    QVERIFY(!buffer);

    QCOMPARE(OrvDiscoveryTerminate(), 0);
}

QTEST_GUILESS_MAIN(tst_UpdateThread)
#include "tst_updatethread.moc"
