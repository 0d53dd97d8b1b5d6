#include "discoveryupdater.h"

DiscoveryUpdater::DiscoveryUpdater(QObject *parent)
    : QObject(parent), ready(false), newPrinterCallback(nullptr), newPrinterUserData(nullptr),
      printerInformationCallback(nullptr), printerInformationUserData(nullptr),
      printerLogFileCallback(nullptr), printerLogFileUserData(nullptr), discoveryData(nullptr)
{
}

DiscoveryUpdater::~DiscoveryUpdater() = default;
