// What every command of fauxprint-ctl prints and how it ends: the exit
// statuses, output and error lines, and a session's capture of them.
#ifndef FAUXPRINT_CTL_OUTPUT_H
#define FAUXPRINT_CTL_OUTPUT_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

class QJsonDocument;

enum ExitStatus {
    ExitOk = 0,
    ExitFailed = 1,       // the command could not do what was asked
    ExitUsage = 2,        // bad command line
    ExitNoSimulator = 3,  // no segment: no simulator is running (with this TMPDIR)
};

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

#endif // FAUXPRINT_CTL_OUTPUT_H
