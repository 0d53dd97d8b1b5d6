// The dispatch of main.cpp, which session uses for each of its requests.
#ifndef FAUXPRINT_CTL_DISPATCH_H
#define FAUXPRINT_CTL_DISPATCH_H

#include <QtCore/QStringList>

// Runs one command line (program name first). With json, --json is added
// for a command that takes it. With checkOnly, only checks it: the command,
// its options and the number of its arguments, as the run would.
int runCommandLine(const QStringList &arguments, bool json, bool checkOnly = false);

#endif // FAUXPRINT_CTL_DISPATCH_H
