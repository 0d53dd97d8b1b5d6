// What the host process chose through its environment, and the one way the
// library writes to the console. Internal to the library.
//
//   FAUXPRINT_PRINTERS   the definition file (default ./printers.xml)
//   FAUXPRINT_LOG_DIR    the directory of the log files (default ./logs)
//   FAUXPRINT_QUIET=1    no console line from the library at all
//
// OrvDiscoveryInit reads them, every time it is called. FAUXPRINT_QUIET is
// also read when the library is loaded, so that a host that subscribes
// before its first OrvDiscoveryInit hears nothing either. Unset, everything
// is as it always was.
#ifndef FAUXPRINT_HOSTENVIRONMENT_H
#define FAUXPRINT_HOSTENVIRONMENT_H

#include <QtCore/QString>

void readHostEnvironment();

// The definition file to open, and its name as the console lines give it:
// "printers.xml" by default, else the path as the variable gave it.
QString definitionFilePath();
QString definitionFileName();

// Where log files go, ending in "/": "./logs/" by default.
QString logDirectory();

// printf to standard output and flush, unless the host asked for quiet.
void consolePrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif // FAUXPRINT_HOSTENVIRONMENT_H
