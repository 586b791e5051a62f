// DD_Pool: one pool of the data dictionary: a data area cut into consecutive
// ranges (descriptors) of typed values, a second area with each range's
// initial value, a changed mask with one bit per consumer and a changed flag
// per range.
//
// Locking: the pool's lock guards every field and both data areas. Read,
// ReadRanges, Write, WriteRanges, GetRangesLength, AddDescriptor and the
// store and upload steps run with the lock held by the caller (the data
// dictionary takes it); RestoreInitialValues and ResetToInitialValues take
// it themselves. Configure, InitFlash and Clear change the pool's memory:
// the dictionary runs them while no reader can reach the pool.
#ifndef DD_POOL_H
#define DD_POOL_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "DD_DataDescriptor.h"

class PG_FlashIf;
class TOM_VarMemory;

// Bits of the changed mask in use.
constexpr uint32_t DD_MASK_TIMEOUT = 0x01;  // written since the last DD timeout check
constexpr uint32_t DD_MASK_PARTNER = 0x02;  // written since the partner reported a timeout
constexpr uint32_t DD_MASK_VANTOR = 0x20;   // changed since vantor's last read request
constexpr uint32_t DD_MASK_ALL = 0xFFFFFFFFu;

class DD_Pool
{
public:
    static constexpr uint32_t STATE_UNUSED = 1;
    static constexpr uint32_t STATE_VALID = 2;
    static constexpr uint32_t NAME_SIZE = 13;
    // Bytes of the stored pool image before its descriptors.
    static constexpr uint32_t FLASH_HEAD_SIZE = 28;
    // The descriptor table holds the maximum rounded up to this multiple.
    static constexpr uint32_t TABLE_GRANULE = 8;

    // Results of InitFlash.
    enum class Restore
    {
        Ok,
        NoTable,  // the descriptor table's memory is missing (event 40001)
        NoData,   // the data areas' memory is missing (event 40002)
        BadImage, // the image breaks its layout (event 40004)
    };

    // An unused pool named "invalid".
    DD_Pool();
    DD_Pool(const DD_Pool&) = delete;
    DD_Pool& operator=(const DD_Pool&) = delete;

    // Only while the pool has no descriptor table: takes a table for
    // `maxDescriptors` (rounded up to TABLE_GRANULE) from `tableMemory` and
    // both data areas of `dataSize` bytes from `dataMemory`, all or nothing,
    // zeroes them, stores the fields and sets `state` last. False when the
    // pool is configured already or memory is missing.
    bool Configure(uint16_t index, const char* name, uint32_t state, uint16_t dataSize,
                   uint16_t maxDescriptors, uint8_t supervised, TOM_VarMemory& tableMemory,
                   TOM_VarMemory& dataMemory);
    // Appends range `range` (which must equal the descriptor count) with its
    // type, length and initial value, copied into both data areas. False for
    // another range number, a type or length that does not fit
    // (DD_DataDescriptor::Fits), a full table, or a value that no longer
    // fits the data area (event 40000 WARN: source line, pool, range, free
    // bytes).
    bool AddDescriptor(uint16_t range, uint8_t type, uint16_t length, const void* initialValue);

    // The range arithmetic (note 1 in the source). Each copies nothing when
    // it fails. Read and ReadRanges clear `mask` in the changed mask; Write
    // and WriteRanges set the mask to all ones and the changed flags of the
    // ranges written.
    bool Read(void* destination, uint16_t firstRange, uint16_t length, uint32_t mask);
    bool ReadRanges(void* destination, uint16_t firstRange, uint16_t rangeCount, uint32_t mask);
    bool Write(const void* source, uint16_t firstRange, uint16_t length);
    bool WriteRanges(const void* source, uint16_t firstRange, uint16_t rangeCount);
    // Bytes from the first range's offset to the end of the last; 0 for a
    // count of 0 or ranges beyond the pool.
    uint16_t GetRangesLength(uint16_t firstRange, uint16_t rangeCount) const;

    // The values a link's cyclic write carries to its peer. Every value
    // vantor writes must reach the peer, in the order written, also when
    // the station's cycle stands longer than vantor takes to write the next
    // one. So while the link that serves the pool has sent its data and the
    // peer has not yet taken them, vantor's writes queue behind (at most
    // MAX_QUEUED images; beyond that the newest replaces the last queued),
    // and each one the peer takes brings the next into the pool.
    //
    // WriteQueued: vantor's write (as Write); it queues when the pool's
    // data wait for the peer and differ from the newest image. ReadToSend
    // and ReadRangesToSend: the link `serveMark` reads the data it sends
    // (as Read and ReadRanges, mask 0); a link that starts to serve the
    // pool anew (another mark) goes on after the image the peer took last
    // where that is known (below), else starts from the newest image.
    // Taken: the peer took what the link `serveMark` last read. A plain
    // write, the initial values or a reset drop the queue (a plain write
    // after taking the newest image into the pool).
    //
    // Each image carries the number vantor gave the client write it holds
    // (`number`; 0: none, such as the initial values): a pool's numbers rise
    // and never repeat while vantor runs, and vantor gives both instances
    // the same number for the same write, so a number names one write of
    // the pool in both. The same value written again later (A, B, A) is
    // another image with a higher number. A write whose data equal the
    // newest image makes no new image; the image takes the higher number.
    //
    // Between turns of serving the data are the newest image, and the
    // MAX_QUEUED images before it are kept with where the peer stands among
    // them: EndTurn (the link that served the pool no longer serves its
    // peer) returns whether it is known what the peer took last, with that
    // image's number in `taken`, for the twin. NoteTwinTurn: the same
    // from the twin when its turn ended, or that the twin serves the peer
    // now (`started`). That the twin serves counts at once, also during a
    // turn of this instance: what this instance knew of the peer may be
    // stale from then on. What the twin took counts only between turns: the
    // next turn goes on with the first image numbered above it.
    // ForgetPeer: nothing is known of the peer any more (the twin ended
    // without a word: the next turn starts from the newest image).
    //
    // KeepImage: an image a client wrote before vantor's channel started
    // updating (arguments as WriteQueued), kept before the newest for a turn
    // that goes on after the image the twin's peer took last: the twin may
    // not have sent it before it gave the peer up. Only while the pool was
    // not written since its start and no link served it (else it is
    // dropped); it is no write: the pool is not due for it, and the data stay
    // as they are. The first write after the start keeps no initial values
    // before it: no client wrote them.
    //
    // MaySend: whether the link `serveMark` may send the pool now (`nowMs`:
    // the timer clock). A new turn waits while the twin serves the peer,
    // and until the image the twin's peer took last is among this
    // instance's images, that is until an image is numbered as high as
    // the one taken: vantor hands each instance its data in its own cycle,
    // and an image sent before that one would be one the peer had already
    // replaced. Both waits end on a definite word: the twin's end of its
    // turn, and vantor's next data for this instance, which bring every
    // write. Only a twin that ended without a word, or a number that vantor
    // never gives this instance (the twin is of a vantor that has since
    // started anew, and ends with it), would keep the wait: so it is
    // bounded by HOLD_MS, after which the turn goes on from the newest image
    // (Hold::Ended, for the caller's log line).
    static constexpr uint16_t MAX_QUEUED = 8;
    static constexpr int64_t HOLD_MS = 3000;
    enum class Hold
    {
        No,
        Yes,
        Ended,
    };
    bool WriteQueued(const void* source, uint16_t firstRange, uint16_t length, uint32_t number);
    bool KeepImage(const void* source, uint16_t firstRange, uint16_t length, uint32_t number);
    bool ReadToSend(void* destination, uint16_t firstRange, uint16_t length, uint64_t serveMark);
    bool ReadRangesToSend(void* destination, uint16_t firstRange, uint16_t rangeCount,
                          uint64_t serveMark);
    void Taken(uint64_t serveMark);
    bool EndTurn(uint32_t& taken);
    void NoteTwinTurn(bool started, bool known, uint32_t taken);
    void ForgetPeer();
    Hold MaySend(uint64_t serveMark, int64_t nowMs);
    uint16_t GetQueuedCount() const { return iQueuedCount; }

    // Both take the lock: the initial values over the live data, with the
    // changed mask all ones and every flag set (Restore), or with the mask
    // and every flag cleared (Reset).
    void RestoreInitialValues();
    void ResetToInitialValues();
    // Restore with the lock held by the caller (LockPool), so that a test of
    // the changed mask and the restore it decides are one step.
    void RestoreInitialValuesHeld();

    // Gives the table and the data areas back: state unused, name
    // "invalid", counts, pointers and flags cleared.
    void Clear();

    // The stored pool image: its size, and the resumable writer (false when
    // the flash interface has no buffer ready; the next call continues).
    uint32_t GetFlashSize() const;
    bool Serialize(PG_FlashIf& flash);
    // The next Serialize starts the pool image from its head.
    void ResetStore() { iStoreState = 0; }
    // Restores the pool stored for `index` from the read position of
    // `flash`, taking its memory as Configure does. Reports 40001, 40002 or
    // 40004 ERR and gives back what it took when it fails.
    Restore InitFlash(PG_FlashIf& flash, uint16_t index, TOM_VarMemory& tableMemory,
                      TOM_VarMemory& dataMemory);

    // The upload cursor: the next descriptor to send.
    uint16_t GetUploadCursor() const { return iUploadCursor; }
    void SetUploadCursor(uint16_t cursor) { iUploadCursor = cursor; }

    std::mutex& Lock() { return iLock; }

    uint16_t GetIndex() const { return iIndex; }
    const char* GetName() const { return iName; }
    uint32_t GetState() const { return iState; }
    bool IsValid() const { return iState == STATE_VALID; }
    uint16_t GetDescriptorCount() const { return iCount; }
    const DD_DataDescriptor& GetDescriptor(uint16_t range) const { return iTable_p[range]; }
    uint16_t GetMaxDescriptors() const { return iMaxDescriptors; }
    uint16_t GetDataSize() const { return iDataSize; }
    uint16_t GetUsedLength() const { return static_cast<uint16_t>(iFill_p - iData_p); }
    uint32_t GetChangedMask() const { return iChangedMask; }
    void SetChangedMask(uint32_t mask) { iChangedMask = mask; }
    uint8_t IsSupervised() const { return iSupervised; }
    uint8_t IsRestored() const { return iRestored; }
    // Whether the pool was written (Write, WriteRanges) since it got its
    // initial values: configured, restored from the image, Restore or
    // Reset. Initial values are the configuration's, not the peer's.
    bool HoldsWrittenData() const { return iHoldsWritten; }
    // When the pool was last written since its start (configured, restored
    // from the image, or reset with every pool), on the write clock that
    // every pool of the process shares; 0: not since its start. Unlike
    // HoldsWrittenData a supervised pool's time-out keeps it, and once the
    // pool was written the time-out counts as a write: the initial values it
    // goes back to are its safe state, which a cyclic write hands on.
    uint64_t WrittenAt() const { return iWrittenAt; }
    // The write clock now: a pool written from now on has a later mark.
    static uint64_t WriteClock() { return sWriteClock.load(); }
    const uint8_t* GetData() const { return iData_p; }
    const uint8_t* GetInitialValues() const { return iInitial_p; }

private:
    // 0 ok, 1 no table, 2 no data areas.
    int TakeMemory(uint16_t dataSize, uint16_t maxDescriptors, TOM_VarMemory& tableMemory,
                   TOM_VarMemory& dataMemory);
    void SetName(const char* name);
    // The range after the last one that `length` bytes from `firstRange`
    // cover exactly; 0 when they do not.
    uint32_t EndOfLength(uint16_t firstRange, uint16_t length) const;
    void MarkWritten(uint32_t firstRange, uint32_t endRange);
    // The bookkeeping of a write into the pool's data: flags, mask, clock;
    // `changed`: the data differ from before.
    void NoteWrite(uint32_t firstRange, uint32_t endRange, bool changed);
    // The newest queued image into the pool's data, the queue emptied.
    void TakeNewestQueued();
    // Empties the queue before a plain write: a served pool takes its
    // newest image first; between turns the data are the newest already.
    void DropQueue();
    // Between turns: `image` (the data, or a kept image) numbered `number`
    // joins the images kept before the newest; the oldest goes when they are
    // full.
    void KeepBeforeNewest(const uint8_t* image, uint32_t number);
    // A new turn after one between turns: the images the peer does not have
    // yet go out in order, or the newest alone when that is not known.
    void GoOnAfterPeer();
    // The first image the peer does not have, counted from the oldest kept
    // (-1: not known, or the image it took is not here yet).
    int32_t FirstNotHad() const;
    // The number of image `i` of [queued..., data].
    uint32_t NumberOf(int32_t i) const
    {
        return i < iQueuedCount ? iQueuedNumbers[size_t(i)] : iDataNumber;
    }
    // Empties the queue and forgets who served the pool.
    void ForgetQueue();
    uint8_t* QueuedImage(uint16_t slot) { return iQueued.data() + size_t{slot} * GetUsedLength(); }
    // The sending side of ReadToSend and ReadRangesToSend.
    void NoteSending(uint64_t serveMark);

    uint16_t iIndex = 0;
    char iName[NAME_SIZE] = {};
    std::mutex iLock;
    uint32_t iState = STATE_UNUSED;
    DD_DataDescriptor* iTable_p = nullptr;
    uint32_t iTableCapacity = 0;
    uint16_t iCount = 0;
    uint16_t iUnchanged = 0; // ranges whose changed flag is clear
    uint8_t* iData_p = nullptr;
    TOM_VarMemory* iTableMemory_p = nullptr;
    TOM_VarMemory* iDataMemory_p = nullptr;
    uint8_t* iFill_p = nullptr;
    uint8_t* iEnd_p = nullptr;
    uint8_t* iInitial_p = nullptr;
    uint16_t iDataSize = 0;
    uint16_t iMaxDescriptors = 0;
    uint32_t iChangedMask = 0;
    uint8_t iSupervised = 0;
    uint16_t iUploadCursor = 0;
    uint8_t iRestored = 0;
    bool iHoldsWritten = false;
    uint64_t iWrittenAt = 0;
    // The queue of vantor's images (see WriteQueued): the serve mark of the
    // link that last read the pool to send it (0: none), the write clock
    // when the pool's data last changed and its value when they were last
    // read to send, whether the peer took them, and the queued images.
    uint64_t iServedBy = 0;
    uint64_t iImageAt = 0;
    uint64_t iSentImage = 0;
    bool iTaken = false;
    // Where the peer stands (see EndTurn): between turns, how many of the
    // images [queued..., data] it had, from the oldest (-1: not counted);
    // and the number of the image it took last, when known.
    // While served, the image the peer took last is kept beside.
    int32_t iPeerHad = -1;
    bool iPeerKnown = false;
    uint32_t iPeerTook = 0;
    bool iLastTakenKept = false;
    std::vector<uint8_t> iLastTaken;
    uint32_t iLastTakenNumber = 0;
    // The twin said it serves the peer (NoteTwinTurn), and not yet that its
    // turn ended. A wait of MaySend: when it began (-1: no wait).
    bool iTwinServes = false;
    int64_t iHoldFromMs = -1;
    // The queued images with their numbers, and the data's number.
    uint16_t iQueuedCount = 0;
    std::vector<uint8_t> iQueued;
    std::vector<uint32_t> iQueuedNumbers;
    uint32_t iDataNumber = 0;
    // Where a store of this pool stands: 0 not begun, 1 head next, 2 the
    // descriptors; the next descriptor, and whether its value is next.
    uint8_t iStoreState = 0;
    uint16_t iStoreRange = 0;
    bool iStoreValueNext = false;

    static std::atomic<uint64_t> sWriteClock;
};

// Diagnosis events of the data dictionary (module 4).
namespace DD_Event {
constexpr uint32_t NoRoom = 40000;      // WARN: a descriptor does not fit; ERR: restore failed
constexpr uint32_t NoTable = 40001;     // ERR: restore without descriptor table memory
constexpr uint32_t NoData = 40002;      // ERR: restore without data memory
constexpr uint32_t StoreType = 40003;   // ERR: a descriptor of an invalid type in a store
constexpr uint32_t BadImage = 40004;    // ERR: a stored image that breaks its layout
} // namespace DD_Event

// Writes `length` bytes through `flash` only when a buffer can take them
// whole: the current buffer's free space, or the next buffer when it is
// idle. False (nothing written) otherwise.
bool DD_FlashWrite(PG_FlashIf& flash, const void* data, uint32_t length);

#endif
