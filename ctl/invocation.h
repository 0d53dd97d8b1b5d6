// What every command of fauxprint-ctl shares: its invocation, exit statuses,
// output and error lines, and the way it reaches the simulator's table.
#ifndef FAUXPRINT_CTL_INVOCATION_H
#define FAUXPRINT_CTL_INVOCATION_H

#include "printertable.h"

#include <QtCore/QCommandLineOption>
#include <QtCore/QCommandLineParser>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class QJsonDocument;
class SharedTable;

enum ExitStatus {
    ExitOk = 0,
    ExitFailed = 1,       // the command could not do what was asked
    ExitUsage = 2,        // bad command line
    ExitNoSimulator = 3,  // no segment: no simulator is running (with this TMPDIR)
};

struct Invocation
{
    QCommandLineParser &parser;
    QStringList arguments;   // positional arguments after the command name
};

extern const QCommandLineOption jsonOption;

void printOut(const QString &text);
void printJson(const QJsonDocument &doc);
void warn(const QString &message);
// Prints "fauxprint-ctl: message" on standard error and returns status.
int fail(int status, const QString &message);

int attachTo(SharedTable &shared);
int lockFailed(const SharedTable &shared);
int attachAndRead(SharedTable &shared);

bool parseSlot(const QString &text, int *slot);
int badSlot(const QString &text);
int checkReach(const SharedTable &shared, int slot);
int freeSlot(int slot);
// Parses SLOT, attaches, and makes sure the slot lies inside the segment.
int openSlot(const QString &text, SharedTable &shared, int *slot);
// One locked edit of the printer in slot; a free slot is refused.
int editPrinter(SharedTable &shared, int slot, const std::function<void(PrinterRecord &)> &change);

#endif // FAUXPRINT_CTL_INVOCATION_H
