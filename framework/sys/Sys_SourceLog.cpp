// The account of frames dropped for their source or their form.
#include "Sys_SourceLog.h"

#include <arpa/inet.h>

#include "KO_Log.h"
#include "Sys.h"
#include "WB_IpAddress.h"
#include "WB_WinTimerManager.h"

// The count grows even while no line is due, so the next line accounts for the silent drops. Drops
// at 0, 10 and 70 seconds give a line with 1, no line, then a line with 2.
Sys_SourceLog::Note Sys_SourceLog::Counted(Entry& entry, uint64_t nowMs)
{
    ++entry.count;
    Note note;
    // An unused entry has loggedAt 0, so without the test of `used` a clock still below QUIET_MS
    // would silence a source's first drop.
    if (entry.used && nowMs - entry.loggedAt < QUIET_MS)
        return note;
    note.log = true;
    note.since = entry.count;
    entry.used = true;
    entry.loggedAt = nowMs;
    entry.count = 0;
    return note;
}

Sys_SourceLog::Note Sys_SourceLog::CountFrom(const WB_SocketSource& from, uint64_t nowMs)
{
    iTotal.fetch_add(1, std::memory_order_relaxed);
    // A new source takes a free slot, else the slot logged longest ago once
    // its minute is over.
    Entry* slot = nullptr;
    // The search runs on past a usable slot, because the source may sit in a later one and must
    // not get a second entry.
    for (Entry& entry : iEntries) {
        if (entry.used && entry.from == from)
            return Counted(entry, nowMs);
        if (!entry.used) {
            // A free slot displaces an expired one found earlier, so no remembered source is
            // evicted while there is room.
            if (!slot || slot->used)
                slot = &entry;
        } else if (nowMs - entry.loggedAt >= QUIET_MS && (!slot || (slot->used && entry.loggedAt < slot->loggedAt))) {
            slot = &entry;
        }
    }
    if (!slot) {
        Note note = Counted(iOthers, nowMs);
        note.others = true;
        return note;
    }
    *slot = Entry{from, 0, 0, false};
    // The fresh entry is unused, so this drop is logged at once with a count of 1.
    return Counted(*slot, nowMs);
}

Sys_SourceLog::Note Sys_SourceLog::DropFrom(const WB_SocketSource& from, const char* text,
                                            const std::string& what)
{
    const Note note = CountFrom(from, WB_WinTimerManager::Now());
    if (!note.log)
        return note;
    KO_LogTask::Instance().Log(KO_LogCategory::Error, text,
                               "from " +
                                   (note.others ? std::string("other sources")
                                                : WB_IpAddressText(from.address, ntohs(from.port))) +
                                   ", " + what + ", " + std::to_string(note.since) + " since the last line");
    return note;
}

Sys_SourceLog::Note Sys_SourceLog::DropFrame(const OseBaseMessage& frame, const char* text,
                                             const std::string& what)
{
    WB_SocketSource from;
    // Clearing both fields puts all frames without a source under one entry.
    if (!Sys::DatagramSource(&frame, from.address, from.port))
        from = WB_SocketSource{};
    return DropFrom(from, text, what);
}
