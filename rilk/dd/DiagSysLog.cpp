// The diagnosis event log.
#include "DiagSysLog.h"

#include <atomic>
#include <bit>
#include <chrono>

#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

namespace {

std::atomic<uint32_t> gNodeAddress{0}; // network order

DiagTime WallClock()
{
    auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
    return DiagTime{static_cast<uint32_t>(now / 1000), static_cast<uint32_t>(now % 1000)};
}

uint64_t InMillis(const DiagTime& time)
{
    return uint64_t{time.seconds} * 1000 + time.millis;
}

} // namespace

DiagSysLog& DiagSysLog::Instance()
{
    static DiagSysLog* log = new DiagSysLog; // tasks may report while the process ends
    return *log;
}

bool DiagSysLog::Report(uint32_t eventId, uint32_t severity, uint32_t p1, uint32_t p2,
                        uint32_t p3, uint32_t p4)
{
    return Instance().Add(eventId, severity, p1, p2, p3, p4);
}

void DiagSysLog::SetNodeAddress(uint32_t hostAddress)
{
    uint32_t network = hostAddress;
    if constexpr (std::endian::native == std::endian::little)
        network = __builtin_bswap32(hostAddress);
    gNodeAddress.store(network);
}

uint32_t DiagSysLog::GetNodeAddress()
{
    return gNodeAddress.load();
}

DiagSysLog::DiagSysLog()
    : iPool(iPoolArea, sizeof iPoolArea, sizeof(Element), 90000), iClock(&WallClock)
{
    static_assert(sizeof(Element) % 4 == 0, "the pool's blocks are the elements, unrounded");
    static_assert(sizeof iPoolArea / (sizeof(Element) + TOM_FixMemoryBase::HEADER_SIZE) ==
                      POOL_ELEMENTS,
                  "the pool holds the list head and 500 records");
    iHead = OffsetOf(static_cast<Element*>(iPool.Alloc()));
    At(iHead)->prev = At(iHead)->next = iHead;
}

void DiagSysLog::SetClock(Clock clock)
{
    iClock.store(clock ? clock : &WallClock);
}

bool DiagSysLog::Add(uint32_t eventId, uint32_t severity, uint32_t p1, uint32_t p2, uint32_t p3,
                     uint32_t p4)
{
    // The time is taken under the lock, so the records are in time order (note 4).
    std::lock_guard<std::mutex> guard(iLock);
    DiagTime now = iClock.load(std::memory_order_relaxed)();
    DiagRecord record{eventId, severity, {p1, p2, p3, p4}, now};
    if (iCount == 0)
        TriggerSlots(DiagEvent::NewRecord);
    switch (iPool.GetFreeCount()) {
    case 0:
        // Full, its last element the overflow marker (note 2).
        if (IsRecent(At(Oldest()->next)->record.time, now))
            return true;
        TriggerSlots(DiagEvent::TwoOldestGone);
        Remove(Oldest()->next);
        Recycle(At(iHead)->next, record);
        return true;
    case 1:
        if (IsRecent(Oldest()->record.time, now)) {
            record = DiagRecord{DiagEvent::Overflow, DIAG_INFO, {}, now};
            break;
        }
        TriggerSlots(DiagEvent::OldestGone);
        Recycle(At(iHead)->next, record);
        return true;
    default:
        break;
    }
    Append(record);
    return true;
}

std::vector<DiagRecord> DiagSysLog::Records() const
{
    std::lock_guard<std::mutex> guard(iLock);
    std::vector<DiagRecord> records;
    for (uint32_t e = At(iHead)->next; e != iHead; e = At(e)->next)
        records.push_back(At(e)->record);
    return records;
}

uint32_t DiagSysLog::RecordCount() const
{
    std::lock_guard<std::mutex> guard(iLock);
    return iCount;
}

void DiagSysLog::Clear()
{
    std::lock_guard<std::mutex> guard(iLock);
    // The readers' positions name records that go now (note 5).
    TriggerSlots(DiagEvent::PositionLost);
    while (At(iHead)->next != iHead)
        Remove(At(iHead)->next);
    TriggerSlots(DiagEvent::LogEmpty);
}

uint32_t DiagSysLog::FirstPosition() const
{
    return iCount == 0 ? END : At(iHead)->next;
}

uint32_t DiagSysLog::LastPosition() const
{
    return iCount == 0 ? END : At(iHead)->prev;
}

uint32_t DiagSysLog::NextPosition(uint32_t position) const
{
    uint32_t next = At(position)->next;
    return next == iHead ? END : next;
}

uint32_t DiagSysLog::PreviousPosition(uint32_t position) const
{
    uint32_t previous = At(position)->prev;
    return previous == iHead ? END : previous;
}

// The list helpers are defined inline: a position-independent build would
// otherwise call them out of line from Add.
inline void DiagSysLog::TriggerSlots(uint32_t event)
{
    for (DiagReaderSlot& slot : iSlots) {
        if (slot.inUse && slot.trigger)
            slot.trigger(slot, event);
    }
}

inline void DiagSysLog::Append(const DiagRecord& record)
{
    auto* element = static_cast<Element*>(iPool.Alloc());
    uint32_t offset = OffsetOf(element);
    Element* head = At(iHead);
    element->record = record;
    element->next = iHead;
    element->prev = head->prev;
    At(head->prev)->next = offset;
    head->prev = offset;
    ++iCount;
}

inline void DiagSysLog::Recycle(uint32_t offset, const DiagRecord& record)
{
    // The oldest element takes the new record and moves to the tail: the
    // same as removing it and appending a new one, without the pool.
    Element* element = At(offset);
    At(element->prev)->next = element->next;
    At(element->next)->prev = element->prev;
    Element* head = At(iHead);
    element->record = record;
    element->next = iHead;
    element->prev = head->prev;
    At(head->prev)->next = offset;
    head->prev = offset;
}

inline void DiagSysLog::Remove(uint32_t offset)
{
    Element* element = At(offset);
    At(element->prev)->next = element->next;
    At(element->next)->prev = element->prev;
    iPool.Free(element);
    --iCount;
}

inline bool DiagSysLog::IsRecent(const DiagTime& then, const DiagTime& now)
{
    // A record from the future (the clock went back) counts as old (note 3).
    uint64_t t = InMillis(then);
    uint64_t n = InMillis(now);
    return t <= n && t + AGE_LIMIT_MS >= n;
}

// Notes
// 1. The pool is sized with sizeof over its elements (two 32-bit list links
//    and a record each, behind the pool's 4-byte block header): 501
//    elements, one of them the head of the circular record list. The links
//    are offsets in the pool area, not addresses: the blocks lie 4 bytes
//    behind their headers, too close for 8-byte pointers.
// 2. With one free element left and a recent oldest record, the last element
//    takes the overflow marker; after that the pool is full, and only a
//    second-oldest record past the age limit makes room (for the two oldest
//    go at once, and the new record takes one of the two places).
// 3. The age test asks whether a record lies within the last 10 s. A record
//    whose time lies after now is not recent: the log makes room by its
//    oldest records as it would for old ones. Records are only ever appended
//    at the tail and taken from the head, so the list keeps the order in
//    which the reports came, whatever the clock does.
// 4. The time is taken under the lock: the records then lie in the list in
//    the order of their times (as long as the clock does not go back), so
//    the oldest record is the one the age test looks at. Under contention
//    it is also the faster way: the clock is read by the lock's holder only.
// 5. A reader's position is a record of the list. Every removal tells the
//    slots in use first (90014 and 90015 before the oldest records go, 90012
//    and 90011 around a clear), so no slot is left on a freed element.
