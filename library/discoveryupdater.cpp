/*
 * Keeps one subscriber for each of three kinds of event and two queues of requests, and serves
 * them all from one copy of the printer table per cycle. init() must come before update(), which
 * does nothing until then. A cycle first announces the new printers, then answers the information
 * requests, then the log file requests, and empties each queue after its pass. Callbacks run
 * inside update(), on its caller's thread.
 */
#include "discoveryupdater.h"

#include "discoverydata.h"
#include "documents.h"
#include "hostenvironment.h"
#include "printertable.h"

#include <QtCore/QDateTime>

#include <cstdio>
#include <memory>

namespace {

// The message is printed on every call, accepted or refused.
template <typename Callback>
bool subscribe(const char *format, Callback &field, void *&userDataField, Callback callback,
               void *userData)
{
    consolePrint(format, reinterpret_cast<void *>(callback), userData);
    // The first subscriber keeps the place: a later one is refused and its user data is not
    // stored. A null callback is accepted but leaves the place free.
    if (field)
        return false;
    field = callback;
    userDataField = userData;
    return true;
}

// The document's bytes are NUL-terminated, and live until the callback has
// returned; the length leaves the NUL out.
template <typename Length, typename Callback>
void deliver(Callback callback, void *userData, const QByteArray &document)
{
    // Length is named by the caller because it cannot be deduced: int for announcements, unsigned
    // long for the two kinds of answer.
    callback(userData, document.constData(), Length(document.size()));
}

} // namespace

DiscoveryUpdater::DiscoveryUpdater(QObject *parent)
    : QObject(parent), ready(false), newPrinterCallback(nullptr), newPrinterUserData(nullptr),
      printerInformationCallback(nullptr), printerInformationUserData(nullptr),
      printerLogFileCallback(nullptr), printerLogFileUserData(nullptr), discoveryData(nullptr)
{
}

DiscoveryUpdater::~DiscoveryUpdater() = default;

bool DiscoveryUpdater::init()
{
    // Subscribers and queued requests are left alone here, so both may come before init().
    ready = false;
    discoveryData = DiscoveryData::getInstance();
    ready = true;
    return true;
}

void DiscoveryUpdater::update()
{
    // Until init() has run, discoveryData is null. Requests queued by then stay queued.
    if (!ready)
        return;

    // 1.7 MB: on the heap, never on this thread's stack.
    const std::unique_ptr<const PrinterTable> snapshot(
        new PrinterTable(discoveryData->getPrinterTable(true)));

    for (const PrinterRecord &record : snapshot->records) {
        // A new printer met while nobody subscribes is passed over, and this class keeps no note
        // of it for later.
        if (!record.inUse || !record.isNew || !newPrinterCallback)
            continue;
        const QByteArray document = announcementDocument(record);
        consolePrint("[DiscoveryUpdater] invoking callback %s\n", document.constData());
        deliver<int>(newPrinterCallback, newPrinterUserData, document);
    }

    if (printerInformationRequests.isEmpty() && printerLogFileRequests.isEmpty())
        return;
    // Built once for both queues, and only when there is something to look up. The slots it
    // returns index the same snapshot.
    const PrinterLookup lookup(*snapshot);

    for (const printerIdentification &request : qAsConst(printerInformationRequests)) {
        // Without a subscriber the request is still removed by the clear() below, so subscribing
        // later brings no answer to it.
        if (!printerInformationCallback)
            continue;
        // A negative slot means no match and becomes a null record; slot 3 becomes the address of
        // records[3].
        const int slot = lookup.find(request.ip, request.hostname, request.modelname);
        const QByteArray document = informationDocument(
            request.hostname, slot >= 0 ? &snapshot->records[slot] : nullptr);
        deliver<unsigned long>(printerInformationCallback, printerInformationUserData, document);
    }
    printerInformationRequests.clear();

    for (const printerIdentification &request : qAsConst(printerLogFileRequests)) {
        if (!printerLogFileCallback)
            continue;
        const bool found = lookup.find(request.ip, request.hostname, request.modelname) >= 0;
        // Taken once, so that the file name and the document carry the same time.
        const qint64 timestamp = QDateTime::currentMSecsSinceEpoch();
        const QString fileName = logFileName(request.hostname, timestamp);
        // The answer stays "OK" (clients know no other), but the failure is told.
        if (found && !writeLogFile(fileName)) {
            const QByteArray path = (logDirectory() + fileName).toUtf8();
            consolePrint(" [DiscoveryUpdater] ERROR cannot write log file %s\n", path.constData());
        }
        const QByteArray document = logFileDocument(request.hostname, found, fileName, timestamp);
        deliver<unsigned long>(printerLogFileCallback, printerLogFileUserData, document);
    }
    printerLogFileRequests.clear();
}

bool DiscoveryUpdater::newSubscriberToNewPrinter(OrvNewPrinterCallback callback, void *userData)
{
    return subscribe("[DiscoveryUpdater] New subscriber to New Printer callback: %p userData: %p \n",
                     newPrinterCallback, newPrinterUserData, callback, userData);
}

bool DiscoveryUpdater::newSubscriberToPrinterInformation(OrvPrinterInformationCallback callback,
                                                         void *userData)
{
    return subscribe("[DiscoveryUpdater] New subscriber to Printer Information callback: %p "
                     "userData: %p \n",
                     printerInformationCallback, printerInformationUserData, callback, userData);
}

bool DiscoveryUpdater::newSubscriberToPrinterLogFile(OrvPrinterLogFileCallback callback,
                                                     void *userData)
{
    return subscribe("[DiscoveryUpdater] New subscriber to Printer Log File callback: %p "
                     "userData: %p \n",
                     printerLogFileCallback, printerLogFileUserData, callback, userData);
}

bool DiscoveryUpdater::requestPrinterInformation(QString ip, QString hostname, QString modelname)
{
    // Only queued: the answer comes from a later update(), in order of arrival, and equal requests
    // are answered separately.
    printerInformationRequests.append({ip, hostname, modelname});
    return true;
}

bool DiscoveryUpdater::requestPrinterLogFile(QString ip, QString hostname, QString modelname)
{
    // A queue of its own, so within one cycle a log file request is answered after the information
    // requests, even if it came first.
    printerLogFileRequests.append({ip, hostname, modelname});
    return true;
}
