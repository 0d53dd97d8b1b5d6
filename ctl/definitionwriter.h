// Writes the printers of a table as a printer definition file that the
// shared loader reads back into the same records.
#ifndef FAUXPRINT_CTL_DEFINITIONWRITER_H
#define FAUXPRINT_CTL_DEFINITIONWRITER_H

#include "printertable.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

class QIODevice;

// Empty when every text of every printer in use can be written; otherwise
// says which slot and field holds a character that XML 1.0 cannot carry.
QString unwritableText(const PrinterTable &table);

// The alerts that a definition file cannot carry as they are: a loader takes
// an alert of white space only for an empty slot. "slot N alert I" each.
QStringList blankAlerts(const PrinterTable &table);

// Every printer in use, packed in slot order: the n-th printer in use becomes
// the n-th Printer element. Alert slots keep their positions up to the last
// non-empty one, an empty slot written as an empty Alert element. The
// header's delays are not part of the file. Returns false on a write error.
bool writeDefinitions(QIODevice &device, const PrinterTable &table);

#endif // FAUXPRINT_CTL_DEFINITIONWRITER_H
