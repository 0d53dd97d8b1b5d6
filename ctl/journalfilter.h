// What journal, wait request and verify share: the filter options and the
// reading of the journal ring.
#ifndef FAUXPRINT_CTL_JOURNALFILTER_H
#define FAUXPRINT_CTL_JOURNALFILTER_H

#include "controlaccess.h"
#include "controllayout.h"
#include "invocation.h"

#include <QtCore/QJsonObject>
#include <QtCore/QVector>

#include <algorithm>
#include <cstdint>

extern const QCommandLineOption sinceOption;
// journal's --kind: any entry kind, "request" or "answer".
extern const QCommandLineOption kindOption;
// wait request's and verify's --kind: information or logfile.
extern const QCommandLineOption requestKindFilterOption;
extern const QCommandLineOption hostOption;
extern const QCommandLineOption ipOption;
extern const QCommandLineOption modelOption;
// --host, --ip and --model as glob patterns.
extern const QCommandLineOption globOption;
// Whether the filter option NAME (without dashes) takes a text that may
// start with a dash: --host, --ip and --model.
bool filterTakesValue(const QString &name);
// A request's kind by the names of a fault's kinds of answer: "information"
// or "logfile"; KindNone for another name.
JournalKind requestKindFromName(const QString &name);
// That name of a request's kind (KindInformationRequest or KindLogFileRequest).
QString requestKindName(unsigned kind);

struct Filter
{
    QVector<std::uint8_t> kinds;   // empty: every kind
    bool byHost = false;
    bool byIp = false;
    bool byModel = false;
    char host[JournalTextWidth] = {};
    char ip[JournalTextWidth] = {};
    char model[JournalTextWidth] = {};
    std::uint64_t since = 0;
    // The texts are glob patterns (fnmatch(3): *, ?, [...] and \ escapes)
    // instead of exact texts.
    bool glob = false;

    bool matches(const JournalEntry &entry) const;
    // Whether an entry's text (at most JournalTextWidth bytes, NUL-ended
    // within them or not) meets one of the texts above.
    bool same(const char *wanted, const char *actual) const;
    // An entry read back from the journal file.
    bool matches(const QJsonObject &entry) const;
};

// Reads the filter options. Texts are cut as the library cuts what it
// journals, so a long host name still finds its entries; a glob pattern is
// never cut, and one too long for a text is refused. requestsOnly: the
// kind is information or logfile, and only requests match. command names
// the command in the message of a bad kind.
int parseFilter(Invocation &in, Filter *filter, bool requestsOnly, const char *command);

// The first sequence number still in the journal after `since`.
inline std::uint64_t firstKept(ControlBlock &block, std::uint64_t since)
{
    const std::uint64_t head = block.head.load(std::memory_order_acquire);
    const std::uint64_t oldest = head > std::uint64_t(JournalEntries) ? head - JournalEntries : 0;
    return std::max({ since, block.cleared.load(std::memory_order_acquire), oldest }) + 1;
}

// A sequence number beyond the head means "from the next entry on".
inline std::uint64_t sinceAtMostHead(const ControlBlock &block, std::uint64_t since)
{
    return std::min(since, block.head.load(std::memory_order_acquire));
}

// Hands every complete entry from *next up to the head to take, and moves
// *next past them. An entry overwritten meanwhile is skipped.
template <typename Take>
void scan(ControlBlock &block, std::uint64_t *next, Take take)
{
    const std::uint64_t head = block.head.load(std::memory_order_acquire);
    if (head + 1 < *next)   // the library started afresh
        *next = 1;
    *next = std::max(*next, firstKept(block, 0));
    for (; *next <= head; ++*next) {
        JournalEntry entry{};
        if (readJournalEntry(block, *next, entry) && !take(entry))
            return;
    }
}

#endif // FAUXPRINT_CTL_JOURNALFILTER_H
