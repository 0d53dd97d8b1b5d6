// What every command of fauxprint-ctl shares: its invocation, exit statuses,
// output and error lines, and the way it reaches the simulator's table.
#ifndef FAUXPRINT_CTL_INVOCATION_H
#define FAUXPRINT_CTL_INVOCATION_H

#include "printertable.h"

#include <QtCore/QCommandLineOption>
#include <QtCore/QCommandLineParser>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstddef>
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
    // A command that takes steps (fault): the arguments after each --then,
    // one list per step, left to the command to parse.
    QList<QStringList> steps = {};
};

extern const QCommandLineOption jsonOption;

// What a command printed, when it runs inside a session: its output, its
// last error line and its warnings, kept instead of written.
struct CapturedOutput
{
    QByteArray out;
    QString error;
    QStringList warnings;
};
// Output of this thread goes to capture from now on (nullptr: to the
// standard streams again).
void captureOutput(CapturedOutput *capture);
bool inSession();

// Both return ExitOk, or ExitFailed with an error line when standard output
// cannot take the text (a closed pipe's reader, a full disk).
int printOut(const QString &text);
int printBytes(const QByteArray &bytes);
int printJson(const QJsonDocument &doc);
// A text as one line of readable output: \\, \t, \n and \r as those escapes,
// other control characters and the line and paragraph separators as \xHH
// (\uHHHH above U+00FF), so that no text can start a line or a row.
QString escaped(const QString &text);
// Prints "fauxprint-ctl: warning: message", escaped, on standard error.
void warn(const QString &message);
// Prints "fauxprint-ctl: message", escaped, on standard error and returns status.
int fail(int status, const QString &message);
// The command line as UTF-8 texts; a byte sequence that is not UTF-8 is a
// usage error (the locale's decoding would store it as U+FFFD unnoticed).
int readArguments(int argc, char **argv, QStringList *arguments);

// Attaches to the table, or says why not and returns the exit status.
int attachTo(SharedTable &shared);
// The same verdict without attaching, for a command that only needs to know
// whether a live process holds the table.
int lookAt(SharedTable &shared);
int lockFailed(const SharedTable &shared);
int attachAndRead(SharedTable &shared);

// The value of a whole-number option, 1 or more; fallback when not given.
int parseCountOption(const Invocation &in, const QCommandLineOption &option, int fallback,
                     int *value);

bool parseSlot(const QString &text, int *slot);
int badSlot(const QString &text);
int checkReach(const SharedTable &shared, int slot);
// The same for a command that writes the header or every slot: a segment of
// fewer bytes than it writes is refused.
int checkRoom(const SharedTable &shared, std::size_t bytes, const QString &what);
int freeSlot(int slot);
// Parses SLOT, attaches, and makes sure the slot lies inside the segment.
int openSlot(const QString &text, SharedTable &shared, int *slot);
// One locked edit of the printer in slot; a free slot is refused.
int editPrinter(SharedTable &shared, int slot, const std::function<void(PrinterRecord &)> &change);

#endif // FAUXPRINT_CTL_INVOCATION_H
