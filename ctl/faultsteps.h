// What the fault command reads from its command line: the options, a late
// fault's hold, counts, and the steps of an answer sequence with the bytes
// of its answer steps.
#ifndef FAUXPRINT_CTL_FAULTSTEPS_H
#define FAUXPRINT_CTL_FAULTSTEPS_H

#include "controllayout.h"
#include "invocation.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <vector>

extern const QCommandLineOption timesOption;
extern const QCommandLineOption thenOption;
extern const QCommandLineOption loopOption;
extern const QCommandLineOption textOption;
extern const QCommandLineOption probabilityOption;
extern const QCommandLineOption requestKindOption;
extern const QCommandLineOption clearAllOption;

// A whole number from 1 to 2^31 - 1.
bool parseCount(const QString &text, std::uint32_t *count);
// How long late holds an answer: "3" (cycles, the default unit), "3cycles",
// "300ms" or "2s" (fractions of a second to the millisecond).
bool parseLate(const QString &text, std::uint32_t *cycles, std::uint32_t *lateMillis);
QString lateRefusal(const QString &text);
QString timesRefusal(const QString &text, const char *what);

// An answer sequence as the command line gives it.
struct Sequence
{
    std::vector<FaultStep> steps;
    std::vector<QByteArray> answers;   // each step's bytes: an answer step's, else empty
    bool loop = false;
    QString kind;                      // the last --kind given; null for none
};

// The steps of a sequence: the first from the command line before the
// first --then, each other from its own words, where --kind and --loop may
// come too. An answer step's file is read here, by the rules for a path the
// user hands over (ownfile.h), and its text taken as UTF-8. An empty text,
// or why the sequence is refused.
QString parseSequence(const Invocation &in, Sequence *sequence);

#endif // FAUXPRINT_CTL_FAULTSTEPS_H
