// A command of fauxprint-ctl as the dispatcher hands it over: its parsed
// command line, what the command table says it needs, and its attachments.
#ifndef FAUXPRINT_CTL_INVOCATION_H
#define FAUXPRINT_CTL_INVOCATION_H

#include "attachments.h"
#include "output.h"

#include <QtCore/QCommandLineOption>
#include <QtCore/QCommandLineParser>
#include <QtCore/QString>
#include <QtCore/QStringList>

struct Invocation
{
    QCommandLineParser &parser;
    QStringList arguments;   // positional arguments after the command name
    // A command that takes steps (fault): the arguments after each --then,
    // one list per step, left to the command to parse.
    QList<QStringList> steps = {};
    unsigned needs = NeedsNothing;   // from the command table
    Attachments attachments = {};

    // Attaches to what the command needs, once its command line is
    // checked; slot: the printer it works on (its reach is checked).
    int attach(int slot = -1) { return attachments.attach(needs, slot); }
    // A command whose options change what it needs.
    int attach(unsigned what, int slot = -1) { return attachments.attach(what, slot); }
    SharedTable &table() { return attachments.table(); }
    SharedControl &control() { return attachments.control(); }
};

extern const QCommandLineOption jsonOption;

// The value of a whole-number option, 1 or more; fallback when not given.
int parseCountOption(const Invocation &in, const QCommandLineOption &option, int fallback,
                     int *value);

bool parseSlot(const QString &text, int *slot);
int badSlot(const QString &text);

#endif // FAUXPRINT_CTL_INVOCATION_H
