// journal --follow: the journal's entries as they arrive, across a full
// ring and, when asked, across restarts of the simulator.
#ifndef FAUXPRINT_CTL_FOLLOW_H
#define FAUXPRINT_CTL_FOLLOW_H

#include "controllayout.h"

#include <cstdint>
#include <functional>
#include <memory>

class SharedControl;

struct FollowOptions
{
    bool json = false;
    // Waits for the simulator to start again when it ends, instead of
    // ending with it.
    bool restarts = false;
    // The first sequence number to print.
    std::uint64_t next = 1;
};

// Prints every matching entry from options.next on until interrupted (exit
// status 0), until the simulator ends (3, unless options.restarts), or until
// the reader goes away. A new run of the simulator (its journal started
// again from entry 1) is followed from its first entry; entries that the
// ring overwrote before they were read are counted. Both are said on
// standard error, or in JSON mode as objects on standard output:
// {"restarted": SEQ}, {"lost": N}, and with restarts {"ended": true}.
int followJournal(std::unique_ptr<SharedControl> control,
                  const std::function<bool(const JournalEntry &)> &matches,
                  const FollowOptions &options);

#endif // FAUXPRINT_CTL_FOLLOW_H
