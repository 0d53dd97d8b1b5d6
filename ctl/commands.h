// The commands of fauxprint-ctl, one unit per family; main.cpp dispatches.
#ifndef FAUXPRINT_CTL_COMMANDS_H
#define FAUXPRINT_CTL_COMMANDS_H

#include "controllayout.h"
#include "invocation.h"

#include <cstdint>

class QJsonObject;
class QJsonValue;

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

// Journal (journal.cpp): the request journal and waiting for requests or an
// idle cycle.
int runJournal(Invocation &in);
int runWait(Invocation &in);
void journalOptions(QCommandLineParser &parser);
void waitOptions(QCommandLineParser &parser);

// Verify (verify.cpp): whether the journal holds the requests expected.
int runVerify(Invocation &in);
void verifyOptions(QCommandLineParser &parser);

// Timing (timing.cpp): forced cycles, the clock, the seed, sub-second delays
// and the control segment's part of status.
int runCycle(Invocation &in);
int runClock(Invocation &in);
void clockOptions(QCommandLineParser &parser);
int runReset(Invocation &in);
void resetOptions(QCommandLineParser &parser);
int runSeed(Invocation &in);
void cycleOptions(QCommandLineParser &parser);
extern const QCommandLineOption timeoutOption;
// --timeout in milliseconds, 30 s when not given.
int parseTimeout(Invocation &in, std::int64_t *millis);
struct Delays
{
    std::int64_t minMillis;
    std::int64_t maxMillis;
    int minSeconds;   // what goes into the table header: rounded, half up
    int maxSeconds;
};
bool parseDelays(const QString &minimum, const QString &maximum, Delays *delays);
// Stores the delays in the control segment; false without one.
bool storeDelays(const Delays &delays);
// Wakes the update thread, when there is a simulator with a control segment,
// so that it takes new delays at once.
void wakeSimulator();
// Adds "delays" and "counters" when the simulator has a control segment.
void addControlStatus(QJsonObject &status, int minSeconds, int maxSeconds);

// Session (session.cpp): every command over one process, in JSON lines.
int runSession(Invocation &in);
// The dispatch of main.cpp: runs one command line (program name first).
// With json, --json is added for a command that takes it.
int runCommandLine(const QStringList &arguments, bool json);

// Faults (faults.cpp).
int runFault(Invocation &in);
int runFaults(Invocation &in);
void faultOptions(QCommandLineParser &parser);
// The slot's printer went (deleted, or another one written there): its
// fault goes too, and the simulator journals that.
void dropFault(int slot, ClearReason reason);
// Copies every slot's fault; false without a control segment.
bool readFaults(SlotFault (&faults)[FaultSlots]);
// The fault as JSON (null for none), and as a line of text.
QJsonValue faultJson(const SlotFault &fault);
QString faultText(const SlotFault &fault);
// Clears every fault; false without a control segment.
bool clearFaults();

#endif // FAUXPRINT_CTL_COMMANDS_H
