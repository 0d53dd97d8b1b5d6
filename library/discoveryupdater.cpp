#include "discoveryupdater.h"

#include "discoverydata.h"
#include "printertable.h"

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
    // 1.7 MB: on the heap, never on this thread's stack.
    std::unique_ptr<PrinterTable> snapshot(new PrinterTable(discoveryData->getPrinterTable(true)));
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
    return true;
}

bool DiscoveryUpdater::requestPrinterLogFile(QString ip, QString hostname, QString modelname)
{
    printerLogFileRequests.append({ip, hostname, modelname});
    return true;
}
