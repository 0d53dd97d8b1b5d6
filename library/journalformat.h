// How journal entries are shown: the names of kinds, statuses and fault
// modes, and an entry as JSON or as a line of text. The library writes the
// JSON form into the journal file, the control tool prints both, so the two
// can never differ.
#ifndef FAUXPRINT_JOURNALFORMAT_H
#define FAUXPRINT_JOURNALFORMAT_H

#include "controllayout.h"

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

// "" for a number that names nothing.
QString journalKindName(unsigned kind);
QString answerStatusName(unsigned status);
QString faultModeName(unsigned mode);
// The kind that name stands for, or KindNone.
JournalKind journalKindFromName(const QString &name);
FaultMode faultModeFromName(const QString &name);

// An entry as the journal shows it: seq, time, kind, then what the kind
// carries (slot, status, mode, cycle, length, ip, hostname, modelname).
QJsonObject journalEntryJson(const JournalEntry &entry);
// The same, compact, with a line feed.
QByteArray journalJsonLine(const JournalEntry &entry);
// One line of text: seq, time, kind, then key=value pairs, texts quoted as
// in JSON; from the JSON form, so that file entries print alike.
QString journalTextLine(const QJsonObject &entry);

#endif // FAUXPRINT_JOURNALFORMAT_H
