// The commands of fauxprint-ctl, one unit per family under commands/;
// main.cpp dispatches. Each command declares its own options.
#ifndef FAUXPRINT_CTL_COMMANDS_H
#define FAUXPRINT_CTL_COMMANDS_H

#include "invocation.h"

// Table edits (tableedits.cpp): what the control window does.
int runStatus(Invocation &in);
int runList(Invocation &in);
int runShow(Invocation &in);
int runSet(Invocation &in);
int runDelete(Invocation &in);
int runSend(Invocation &in);
int runDelays(Invocation &in);
void setOptions(QCommandLineParser &parser);
void sendOptions(QCommandLineParser &parser);
// Whether the set command's option NAME (without dashes) takes a value.
bool setOptionTakesValue(const QString &name);

// Transfer (transfer.cpp): definition files in and out.
int runExport(Invocation &in);
int runImport(Invocation &in);

// Cleanup (cleanup.cpp): what a process killed on the segment leaves behind.
int runCleanup(Invocation &in);

// Journal (journal.cpp, follow.cpp): the request journal and waiting for
// requests or an idle cycle.
int runJournal(Invocation &in);
int runWait(Invocation &in);
void journalOptions(QCommandLineParser &parser);
void waitOptions(QCommandLineParser &parser);

// Verify (verify.cpp): whether the journal holds the requests expected.
int runVerify(Invocation &in);
void verifyOptions(QCommandLineParser &parser);

// Timing (timing.cpp): forced cycles, the clock, reset and the seed.
int runCycle(Invocation &in);
void cycleOptions(QCommandLineParser &parser);
int runClock(Invocation &in);
void clockOptions(QCommandLineParser &parser);
int runReset(Invocation &in);
void resetOptions(QCommandLineParser &parser);
int runSeed(Invocation &in);

// Play (play.cpp): a scenario's timeline of commands.
int runPlay(Invocation &in);
void playOptions(QCommandLineParser &parser);
// Record (record.cpp): what changes, written as a scenario.
int runRecord(Invocation &in);

// Session (session.cpp): every command over one process, in JSON lines.
int runSession(Invocation &in);

// Faults (faultcommands.cpp): fault and faults.
int runFault(Invocation &in);
int runFaults(Invocation &in);
void faultOptions(QCommandLineParser &parser);
// Whether fault's option NAME takes any text as its value: --text.
bool faultOptionTakesValue(const QString &name);

#endif // FAUXPRINT_CTL_COMMANDS_H
