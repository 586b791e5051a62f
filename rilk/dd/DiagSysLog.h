// DiagSysLog: rilk's diagnosis event log. Every task reports noteworthy
// events here (an event id, a severity and four numbers, stamped with the
// time); the log keeps up to 500 records in a fixed pool, oldest first, and is
// read remotely by up to five readers. Under a burst it keeps its older
// records and marks the loss with one record 90001; under a steady flow it
// drops records older than 10 s to make room.
#ifndef DIAG_SYS_LOG_H
#define DIAG_SYS_LOG_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "TOM_FixMemoryBase.h"

// Diagnosis event ids of the log itself (module 9), and the events of the
// reader slots' state machines that the log triggers.
namespace DiagEvent {
constexpr uint32_t Overflow = 90001;    // records were lost; time of the last loss
constexpr uint32_t LogEmpty = 90011;    // to the readers: the log holds no record
constexpr uint32_t PositionLost = 90012; // to the readers: the position is gone
constexpr uint32_t NewRecord = 90013;   // to the readers: the empty log got a record
constexpr uint32_t OldestGone = 90014;  // to the readers: the oldest record was removed
constexpr uint32_t TwoOldestGone = 90015; // to the readers: the two oldest were removed
} // namespace DiagEvent

// Severities.
constexpr uint32_t DIAG_INFO = 0;
constexpr uint32_t DIAG_WARN = 1;
constexpr uint32_t DIAG_ERR = 2;

// A time of the log: seconds since 1970 and milliseconds.
struct DiagTime
{
    uint32_t seconds = 0;
    uint32_t millis = 0;
};

struct DiagRecord
{
    uint32_t eventId = 0;
    uint32_t severity = 0;
    uint32_t param[4] = {};
    DiagTime time;
};

// One reader slot. The reader service fills it: while `inUse` is set, the
// log calls `trigger` (under the log's lock) with the slot and one of the
// events 90013 to 90015 (and 90012, 90011 when the log is cleared). The
// service sets and clears `inUse` under the log's lock.
struct DiagReaderSlot
{
    bool inUse = false;
    void (*trigger)(DiagReaderSlot& slot, uint32_t event) = nullptr;
    void* owner = nullptr;
};

class DiagSysLog
{
public:
    static constexpr uint32_t POOL_ELEMENTS = 501; // one serves as the list head
    static constexpr uint32_t MAX_RECORDS = POOL_ELEMENTS - 1;
    static constexpr uint32_t READER_SLOTS = 5;
    static constexpr uint32_t AGE_LIMIT_MS = 10000;
    static constexpr uint16_t SERVICE_PORT = 6011;

    using Clock = DiagTime (*)();

    // The one log of the process (a function-local static).
    static DiagSysLog& Instance();

    // Records one event; always true. Any thread; never waits for more than
    // the log's lock.
    static bool Report(uint32_t eventId, uint32_t severity, uint32_t p1, uint32_t p2, uint32_t p3,
                       uint32_t p4);
    // The reader service's address, given in host order, kept in network order.
    static void SetNodeAddress(uint32_t hostAddress);
    static uint32_t GetNodeAddress();

    DiagSysLog();
    DiagSysLog(const DiagSysLog&) = delete;
    DiagSysLog& operator=(const DiagSysLog&) = delete;

    bool Add(uint32_t eventId, uint32_t severity, uint32_t p1, uint32_t p2, uint32_t p3,
             uint32_t p4);
    // The clock of the time stamps: the wall clock unless a test sets another.
    void SetClock(Clock clock);
    // The records, oldest first.
    std::vector<DiagRecord> Records() const;
    uint32_t RecordCount() const;
    DiagReaderSlot& Slot(uint32_t index) { return iSlots[index]; }
    // Removes every record; the slots in use lose their positions (90012)
    // and learn that the log is empty (90011).
    void Clear();

    // The reader service's walk of the record list. A position names one
    // record of the list; END stands for none. The caller holds Lock(), and
    // a position stays valid until the slot hears that its record goes
    // (90012, 90014, 90015).
    static constexpr uint32_t END = UINT32_MAX;
    uint32_t FirstPosition() const;
    uint32_t LastPosition() const;
    // The record after (before) `position`; END at the end (start) of the list.
    uint32_t NextPosition(uint32_t position) const;
    uint32_t PreviousPosition(uint32_t position) const;
    const DiagRecord& RecordAt(uint32_t position) const { return At(position)->record; }
    // The number of records, for a holder of Lock().
    uint32_t CountLocked() const { return iCount; }

    // The lock the reader service shares with Report.
    std::mutex& Lock() { return iLock; }

private:
    // A pool block: the list links (offsets of the neighbours in the pool
    // area, so that the block needs no more than 4-byte alignment) and the record.
    struct Element
    {
        uint32_t prev;
        uint32_t next;
        DiagRecord record;
    };

    Element* At(uint32_t offset) { return reinterpret_cast<Element*>(iPoolArea + offset); }
    const Element* At(uint32_t offset) const
    {
        return reinterpret_cast<const Element*>(iPoolArea + offset);
    }
    uint32_t OffsetOf(const Element* element) const
    {
        return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(element) - iPoolArea);
    }
    // The oldest record's element and the one after it.
    Element* Oldest() { return At(At(iHead)->next); }
    void TriggerSlots(uint32_t event);
    void Append(const DiagRecord& record);
    void Remove(uint32_t offset);
    // Removes the record at `offset` and appends `record` in its element.
    void Recycle(uint32_t offset, const DiagRecord& record);
    static bool IsRecent(const DiagTime& then, const DiagTime& now);

    DiagReaderSlot iSlots[READER_SLOTS];
    // The record pool (note 1 in the source).
    alignas(8) uint8_t iPoolArea[POOL_ELEMENTS * (sizeof(Element) + TOM_FixMemoryBase::HEADER_SIZE)];
    TOM_FixMemoryBase iPool;
    uint32_t iHead = 0; // offset of the list head
    uint32_t iCount = 0;
    mutable std::mutex iLock;
    std::atomic<Clock> iClock;
};

#endif
