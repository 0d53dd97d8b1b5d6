// The seven text fields of a printer record, described once: for the
// definition files read and written, the control tool's options and
// listings, and the control window's columns and edit fields.
#ifndef FAUXPRINT_PRINTERFIELDS_H
#define FAUXPRINT_PRINTERFIELDS_H

#include "definitions.h"
#include "printertable.h"

#include <QtCore/QString>

#include <cstddef>

struct PrinterField
{
    // Record field, definition-file attribute, JSON key, option of the set
    // command and column heading of the list command: one name everywhere.
    const char *name;
    const char *oldOption;  // earlier spelling of the option, still accepted; or null
    const char *element;    // definition-file element that carries the attribute
    std::size_t offset;
    std::size_t width;
    QString PrinterDefinition::*definition;   // the value the loader reads

    char *in(PrinterRecord &record) const
    {
        return reinterpret_cast<char *>(&record) + offset;
    }
    const char *in(const PrinterRecord &record) const
    {
        return reinterpret_cast<const char *>(&record) + offset;
    }
    QString text(const PrinterRecord &record) const;
    // Whether option (without dashes) names this field, in either spelling.
    bool isOption(const QString &option) const;
};

constexpr int PrinterFieldCount = 7;
extern const PrinterField printerFields[PrinterFieldCount];

// The alerts of a record in slot order, empty slots left out.
QStringList alertTexts(const PrinterRecord &record);

#endif // FAUXPRINT_PRINTERFIELDS_H
