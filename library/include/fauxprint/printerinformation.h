// Direct information query: one printer's information by its IP address,
// without waiting for an update cycle.
#ifndef FAUXPRINT_PRINTERINFORMATION_H
#define FAUXPRINT_PRINTERINFORMATION_H

#include "fauxprint.h"

#include <QtCore/QObject>

class DiscoveryData;

class FAUXPRINT_API PrinterInformation : public QObject
{
    Q_OBJECT
public:
    explicit PrinterInformation(QObject *parent = nullptr);
    ~PrinterInformation() override;

    // Reaches the store; OrvDiscoveryInit must have published the table for
    // queries to find printers.
    bool init();

    // Writes a newly allocated NUL-terminated UTF-8 document to *buffer (the
    // caller owns it and frees it with OrvDiscoveryDeleteBuffer) and its
    // length without the NUL to size. Returns false before init, and when
    // buffer is null (nothing is allocated, size is 0). Runs on the caller's
    // thread and takes no updater mutex.
    bool getPrinterInformation(const char *ip, char **buffer, unsigned long &size);

private:
    bool ready;
    DiscoveryData *discoveryData;
};

#endif // FAUXPRINT_PRINTERINFORMATION_H
