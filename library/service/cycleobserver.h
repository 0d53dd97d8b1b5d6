// What the update cycle tells, and asks, of whoever watches it: the
// service declares these and the harness implements them (the control
// segment journals and counts, the fault injector bends answers). The
// library wires the two once, at load (hostwiring.cpp). Internal to the
// library.
#ifndef FAUXPRINT_CYCLEOBSERVER_H
#define FAUXPRINT_CYCLEOBSERVER_H

#include "controllayout.h"

#include <QtCore/QByteArray>
#include <QtCore/QList>
#include <QtCore/QString>

#include <cstddef>
#include <cstdint>
#include <memory>

struct PrinterRecord;

// A document on its way to a subscriber, with what the journal tells of it.
struct Answer
{
    JournalKind kind;   // KindInformation or KindLogFile
    int slot;           // matched slot, -1 for none
    AnswerStatus status;
    QByteArray document;
    QString ip;
    QString hostname;
    QString modelname;
    // A request that matched no printer: its nearest printer's slot (-1:
    // none), the fields that differ (NearField bits) and that printer's
    // texts of those fields.
    int nearestSlot = -1;
    std::uint8_t nearDiffers = 0;
    QString nearestIp = QString();
    QString nearestHostname = QString();
    QString nearestModelname = QString();
};

// Asked what to do with each announcement and answer of a cycle. Update
// thread only.
class FaultPolicy
{
public:
    virtual ~FaultPolicy() = default;
    // At the start of every cycle, before anything is announced.
    virtual void beginCycle(std::uint64_t cycle) = 0;
    // Whether a printer that is not marked new is announced all the same.
    virtual bool repeats(int slot, const PrinterRecord &record) = 0;
    // False when answer is not to be delivered now (dropped, or held
    // back); it may change answer's document.
    virtual bool apply(Answer &answer) = 0;
    // The answers held back until now, in the order they were held.
    virtual QList<Answer> takeDue() = 0;
    // Whether any answer is held back.
    virtual bool holding() const = 0;
    // Whether this cycle has anything to apply at all.
    virtual bool active() const = 0;
    // Forgets the answers held back (a reset).
    virtual void dropHeld() = 0;
};

// Told of the requests, the cycles and what they deliver, one call per
// event. The calls come from client threads (the request calls, under the
// queues' lock: they must not block or call back) and from the update
// thread (the rest).
class CycleObserver
{
public:
    virtual ~CycleObserver() = default;
    // A request was queued; called under the queues' lock.
    virtual void requestQueued(JournalKind kind, const QString &ip, const QString &hostname,
                               const QString &modelname) = 0;
    virtual void requestRefused() = 0;
    // A cycle took count requests off the queues (or a restart dropped them).
    virtual void requestsTaken(int count) = 0;
    // A cycle starts; returns its number.
    virtual std::uint64_t beginCycle() = 0;
    virtual void announced(int slot, std::uint64_t cycle, std::size_t length,
                           const PrinterRecord &record) = 0;
    // A delivered answer, a missed request's nearest printer with it.
    virtual void delivered(const Answer &answer, std::uint64_t cycle) = 0;
    // idle: the cycle had nothing to announce and left no request queued
    // and no answer held.
    virtual void endCycle(std::uint64_t cycle, bool idle) = 0;
    // Whether anyone reads a missed request's nearest printer: without a
    // reader the cycle does not look for it.
    virtual bool wantsNearest() const = 0;
    // The time every time stamp of the host takes (ms since the epoch).
    virtual std::int64_t nowMs() const = 0;
    // After a stop, once the update thread has ended, with no request
    // being queued (the caller holds the queues' lock).
    virtual void leave() = 0;
    // A fault policy for one updater's cycles.
    virtual std::unique_ptr<FaultPolicy> newFaultPolicy() = 0;
};

#endif // FAUXPRINT_CYCLEOBSERVER_H
