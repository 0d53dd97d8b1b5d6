// Subscribers, request queues and the update cycle. Internal to the library.
#ifndef FAUXPRINT_DISCOVERYUPDATER_H
#define FAUXPRINT_DISCOVERYUPDATER_H

#include "fauxprint.h"
#include "faults.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <cstdint>

class DiscoveryData;
struct PrinterTable;

class DiscoveryUpdater : public QObject
{
    Q_OBJECT
public:
    struct printerIdentification
    {
        QString ip;
        QString hostname;
        QString modelname;
    };

    explicit DiscoveryUpdater(QObject *parent = nullptr);
    ~DiscoveryUpdater() override;

    bool init();
    // One update cycle. The caller holds updaterMutex_.
    void update();

    bool newSubscriberToNewPrinter(OrvNewPrinterCallback callback, void *userData);
    bool newSubscriberToPrinterInformation(OrvPrinterInformationCallback callback, void *userData);
    bool newSubscriberToPrinterLogFile(OrvPrinterLogFileCallback callback, void *userData);

    bool requestPrinterInformation(QString ip, QString hostname, QString modelname);
    bool requestPrinterLogFile(QString ip, QString hostname, QString modelname);

private:
    // Phases 2 and 3 of a cycle: the queued requests, looked up in snapshot.
    void answerRequests(const PrinterTable &snapshot, std::uint64_t cycle);
    // Hands an answer to its kind's subscriber, if any, and journals it.
    void deliverAnswer(const Answer &answer, std::uint64_t cycle);

    bool ready;
    OrvNewPrinterCallback newPrinterCallback;
    void *newPrinterUserData;
    OrvPrinterInformationCallback printerInformationCallback;
    void *printerInformationUserData;
    OrvPrinterLogFileCallback printerLogFileCallback;
    void *printerLogFileUserData;
    DiscoveryData *discoveryData;
    QList<printerIdentification> printerInformationRequests;
    QList<printerIdentification> printerLogFileRequests;
    FaultInjector faults;
};

#endif // FAUXPRINT_DISCOVERYUPDATER_H
