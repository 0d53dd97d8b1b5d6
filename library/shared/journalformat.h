// How journal entries are shown: the names of kinds, statuses, fault modes
// and clocks, an entry as JSON or as a line of text, and a slot's fault. The library writes the
// JSON form into the journal file, the control tool prints both, so the two
// can never differ.
#ifndef FAUXPRINT_JOURNALFORMAT_H
#define FAUXPRINT_JOURNALFORMAT_H

#include "controllayout.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonValue>
#include <QtCore/QString>

// "" for a number that names nothing.
QString journalKindName(unsigned kind);
QString answerStatusName(unsigned status);
QString faultModeName(unsigned mode);
// "any", "information" or "logfile": the requests a fault applies to.
QString faultKindName(unsigned kind);
// The kind that name stands for, or KindNone.
JournalKind journalKindFromName(const QString &name);
FaultMode faultModeFromName(const QString &name);
// 0xff for a name that is none of faultKindName's.
FaultRequestKind faultKindFromName(const QString &name);

// An entry as the journal shows it: seq, time, kind, then what the kind
// carries (slot, status, mode, cycle, length, ip, hostname, modelname). An
// answer PRINTER_NOT_FOUND carries "nearest": the nearest printer's slot and
// the texts that differ, {"slot": N, "differs": {"modelname": {"requested":
// ..., "printer": ...}}}, or null when the table had no printer. A fault
// carries "requests" when it takes one kind of request only, and a timed
// late fault "due", when its answer is due; a step of an answer sequence
// "step", its place in the sequence from 1, and an answer step "length"
// and "sha256", its bytes' digest in hex.
QJsonObject journalEntryJson(const JournalEntry &entry);
// The same, compact, with a line feed.
QByteArray journalJsonLine(const JournalEntry &entry);
// One line of text: seq, time, kind, then key=value pairs, texts quoted as
// in JSON; from the JSON form, so that file entries print alike.
// A near miss is added at the end: `nearest slot 0: modelname "Orv Plotter A"
// ≠ "Orv Plotter A1"`, the request's text first, the printer's second.
QString journalTextLine(const QJsonObject &entry);
// That text of a "nearest" value.
QString nearestText(const QJsonValue &nearest);

// "manual", "auto" or "virtual".
QString clockName(std::uint32_t clock);
// A slot's fault as JSON (null for none), and as a line of text.
QJsonValue faultJson(const SlotFault &fault);
QString faultText(const SlotFault &fault);

#endif // FAUXPRINT_JOURNALFORMAT_H
