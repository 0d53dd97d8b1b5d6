#include "controlclient.h"

#include "controlaccess.h"
#include "controlowner.h"
#include "fieldtext.h"
#include "journalformat.h"
#include "sharedsegment.h"
#include "sharedtable.h"

#include <algorithm>

ControlClient::ControlClient() : memory_(QString::fromLatin1(ControlMemoryKey)) {}

ControlClient::~ControlClient()
{
    // What a simulator that ended left behind stays for its other readers.
    detachKeeping(memory_);
}

ControlAttach ControlClient::attachSegment()
{
    last_ = attachControl(memory_, SharedTable::segmentId(), &refusal_);
    return last_;
}

ControlBlock *ControlClient::attach()
{
    if (memory_.isAttached()) {
        // A simulator that ended leaves its segment to this window; one that
        // came after it may have made a new one under the key, when the old
        // one was removed (by ipcrm, say).
        ControlBlock *b = block();
        if (b && hostAlive(*b))
            return b;
        if (segmentId(memory_) == attachedId_)
            return b;
        detachKeeping(memory_);
    }
    if (attachSegment() != ControlAttach::Attached)
        return nullptr;
    attachedId_ = segmentId(memory_);
    return block();
}

ControlBlock *ControlClient::block()
{
    if (!memory_.isAttached())
        return nullptr;
    auto *b = static_cast<ControlBlock *>(memory_.data());
    // A library of another build may have taken the segment over since.
    return controlLayoutValid(*b) ? b : nullptr;
}

bool ControlClient::live()
{
    ControlBlock *b = block();
    return b && hostAlive(*b);
}

bool ControlClient::locked(const std::function<void(ControlBlock &)> &use)
{
    ControlBlock *b = attach();
    if (!b)
        return false;
    SegmentLock lock(memory_);
    if (!lock.isLocked())
        return false;
    use(*b);
    return true;
}

void ControlClient::wake()
{
    if (ControlBlock *b = attach())
        wakeUpdater(*b);
}

bool ControlClient::readFaults(std::vector<SlotFault> &faults)
{
    faults.resize(FaultSlots);
    return locked([&](ControlBlock &b) {
        std::copy(std::begin(b.faults), std::end(b.faults), faults.begin());
    });
}

bool ControlClient::setFault(int slot, const SlotFault &fault)
{
    if (slot < 0 || slot >= FaultSlots || !attach() || !live())
        return false;
    return locked([&](ControlBlock &b) { storeFault(b, slot, fault); });
}

std::vector<JournalLine> ControlClient::newEntries()
{
    std::vector<JournalLine> lines;
    ControlBlock *b = attach();
    if (!b)
        return lines;
    const std::uint64_t run = b->run.load(std::memory_order_acquire);
    const std::uint64_t head = b->head.load(std::memory_order_acquire);
    if (run != run_ || head < lastSeq_) {
        // A new run starts the journal again from entry 1.
        run_ = run;
        lastSeq_ = 0;
    }
    const std::uint64_t oldest =
        head > std::uint64_t(JournalEntries) ? head - JournalEntries + 1 : 1;
    JournalEntry entry;
    for (std::uint64_t seq = std::max(lastSeq_ + 1, oldest); seq <= head; ++seq) {
        if (!readJournalEntry(*b, seq, entry))
            continue;
        JournalLine line;
        line.seq = seq;
        line.kind = entry.kind;
        line.slot = entry.slot;
        // Only a missed request's answer names a nearest printer.
        if (entry.status == StatusPrinterNotFound)
            line.nearestSlot = entry.nearestSlot;
        line.ip = readText(entry.ip);
        line.hostname = readText(entry.hostname);
        line.text = journalTextLine(journalEntryJson(entry));
        lines.push_back(std::move(line));
    }
    lastSeq_ = std::max(lastSeq_, head);
    return lines;
}
