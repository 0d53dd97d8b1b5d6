#include "discoveryupdater.h"

#include "controlsegment.h"
#include "discoverydata.h"
#include "documents.h"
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
    std::printf(format, reinterpret_cast<void *>(callback), userData);
    std::fflush(stdout);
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
    ready = false;
    discoveryData = DiscoveryData::getInstance();
    ready = true;
    return true;
}

void DiscoveryUpdater::update()
{
    if (!ready)
        return;
    ControlSegment &control = ControlSegment::instance();
    const std::uint64_t cycle = control.beginCycle();
    faults.beginCycle(cycle);

    // 1.7 MB: on the heap, never on this thread's stack.
    const std::unique_ptr<const PrinterTable> snapshot(
        new PrinterTable(discoveryData->getPrinterTable(true)));

    bool announcing = false;
    for (int slot = 0; slot < PrinterSlots; ++slot) {
        const PrinterRecord &record = snapshot->records[slot];
        if (!record.inUse || !(record.isNew || faults.repeats(slot, record)))
            continue;
        announcing = true;
        if (!newPrinterCallback)
            continue;
        const QByteArray document = announcementDocument(record);
        std::fputs("[DiscoveryUpdater] invoking callback ", stdout);
        std::fwrite(document.constData(), 1, std::size_t(document.size()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        deliver<int>(newPrinterCallback, newPrinterUserData, document);
        control.announced(slot, cycle, std::size_t(document.size()), record);
    }

    for (const Answer &answer : faults.takeDue())
        deliverAnswer(answer, cycle);
    if (!printerInformationRequests.isEmpty() || !printerLogFileRequests.isEmpty())
        answerRequests(*snapshot, cycle);

    const bool idle = !announcing && !faults.holding()
                      && printerInformationRequests.isEmpty() && printerLogFileRequests.isEmpty();
    control.endCycle(cycle, idle);
}

void DiscoveryUpdater::answerRequests(const PrinterTable &snapshot, std::uint64_t cycle)
{
    const PrinterLookup lookup(snapshot);

    for (const printerIdentification &request : qAsConst(printerInformationRequests)) {
        if (!printerInformationCallback)
            continue;
        const int slot = lookup.find(request.ip, request.hostname, request.modelname);
        const PrinterRecord *record = slot >= 0 ? &snapshot.records[slot] : nullptr;
        Answer answer{ KindInformation, slot, StatusPrinterNotFound,
                       informationDocument(request.hostname, record),
                       request.ip, request.hostname, request.modelname };
        if (record)
            answer.status = sameText(record->status, StatusWidth, "Unreachable")
                                ? StatusUnreachable : StatusOk;
        if (faults.apply(answer))
            deliverAnswer(answer, cycle);
    }
    ControlSegment::instance().requestsTaken(printerInformationRequests.size());
    printerInformationRequests.clear();

    for (const printerIdentification &request : qAsConst(printerLogFileRequests)) {
        if (!printerLogFileCallback)
            continue;
        const int slot = lookup.find(request.ip, request.hostname, request.modelname);
        const bool found = slot >= 0;
        const qint64 timestamp = QDateTime::currentMSecsSinceEpoch();
        const QString fileName = logFileName(request.hostname, timestamp);
        // The answer stays "OK" (clients know no other), but the failure is told.
        if (found && !writeLogFile(fileName)) {
            const QByteArray path = (QLatin1String(LogDirectory) + fileName).toUtf8();
            std::printf(" [DiscoveryUpdater] ERROR cannot write log file %s\n", path.constData());
            std::fflush(stdout);
        }
        Answer answer{ KindLogFile, slot, found ? StatusOk : StatusPrinterNotFound,
                       logFileDocument(request.hostname, found, fileName, timestamp),
                       request.ip, request.hostname, request.modelname };
        if (faults.apply(answer))
            deliverAnswer(answer, cycle);
    }
    ControlSegment::instance().requestsTaken(printerLogFileRequests.size());
    printerLogFileRequests.clear();
}

void DiscoveryUpdater::deliverAnswer(const Answer &answer, std::uint64_t cycle)
{
    if (answer.kind == KindInformation) {
        if (!printerInformationCallback)
            return;
        deliver<unsigned long>(printerInformationCallback, printerInformationUserData,
                               answer.document);
    } else {
        if (!printerLogFileCallback)
            return;
        deliver<unsigned long>(printerLogFileCallback, printerLogFileUserData, answer.document);
    }
    ControlSegment::instance().delivered(answer.kind, answer.slot, answer.status, cycle,
                                         std::size_t(answer.document.size()), answer.ip,
                                         answer.hostname, answer.modelname);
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
    printerInformationRequests.append({ip, hostname, modelname});
    ControlSegment::instance().requestQueued(KindInformationRequest, ip, hostname, modelname);
    return true;
}

bool DiscoveryUpdater::requestPrinterLogFile(QString ip, QString hostname, QString modelname)
{
    printerLogFileRequests.append({ip, hostname, modelname});
    ControlSegment::instance().requestQueued(KindLogFileRequest, ip, hostname, modelname);
    return true;
}
