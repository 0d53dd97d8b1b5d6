// The commands of fauxprint-ctl, one unit per family; main.cpp dispatches.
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

#endif // FAUXPRINT_CTL_COMMANDS_H
