// The update thread and the library's global objects, shared by the exported
// functions and the thread. Internal to the library.
#ifndef FAUXPRINT_UPDATETHREAD_H
#define FAUXPRINT_UPDATETHREAD_H

#include <atomic>

class UpdateControl;
class DiscoveryData;
class DiscoveryUpdater;

// The locks and their order: docs/architecture.md ("Locks and their order");
// the harness's part of it is written in controlsegment.h.
// What the update loop waits on and the cycle reports to (the harness's
// control segment, hostwiring.cpp): passed to the updater and the thread,
// and used by the exported functions. Made at load, after the store, and
// destroyed at exit after the thread has stopped.
extern UpdateControl &updateControl_;
// Never destroyed, like the thread's state: a thread left inside a callback
// at exit returns into it.
extern DiscoveryUpdater &discoveryUpdater_;
// Set by OrvDiscoveryTerminate, cleared by the OrvDiscoveryInit that starts
// the library again.
extern std::atomic<bool> exitCommand;
// Written once, at load (an OrvDiscoveryInit on any thread only reads it).
extern DiscoveryData *const discoveryData_;
// Set once OrvDiscoveryInit has loaded the printers: cycles run only then.
extern std::atomic<bool> initialized;

// True on an update thread: a restart from a callback is refused.
bool onUpdateThread();
// Starts a new update thread (the one of the run before, if still inside a
// callback, is left to end when that callback returns).
void startUpdateThread();
// Stops the update thread and waits for it, but never for a callback; true
// when it has ended.
bool stopUpdateThread();
// Whether the update thread of the last start has ended.
bool updateThreadEnded();

// The segments become this process's before the table is written, so that
// another simulator's are never touched; then the printers and the queues.
// A host that fails here leaves its control segment marked ended.
bool startHost(UpdateControl &control);

#endif // FAUXPRINT_UPDATETHREAD_H
