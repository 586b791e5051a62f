// A pool of the data dictionary: its ranges, their arithmetic, and its
// stored image.
#include "DD_Pool.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "DiagSysLog.h"
#include "PG_FlashIf.h"
#include "Sys.h"
#include "Sys_Assert.h"
#include "Sys_ByteCursor.h"
#include "TOM_VarMemory.h"

namespace {

// The name a pool carries from construction until Configure or InitFlash names it, and again after
// Clear.
constexpr char kInvalidName[] = "invalid";

// Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8. In 32 bits the largest u16 size, 65535,
// becomes 65536 without wrapping.
uint32_t RoundUp4(uint32_t value)
{
    return (value + 3) & ~uint32_t{3};
}

} // namespace

// One clock for the pools together, so stamps of different pools can be compared. Pools have
// separate locks, hence the atomic. It is incremented before use, which leaves stamp 0 free to
// mean "not written".
std::atomic<uint64_t> DD_Pool::sWriteClock{0};

bool DD_FlashWrite(PG_FlashIf& flash, const void* data, uint32_t length)
{
    // A piece larger than the free space needs the next buffer too. If that is not idle, the
    // refusal comes before any byte is written, so Serialize can offer the same piece again later.
    if (length > flash.GetFreeSpace() &&
        flash.GetBufferState(flash.NextBuffer()) != PG_FlashIf::BUF_IDLE)
        return false;
    return flash.Write(data, length);
}

DD_Pool::DD_Pool()
{
    SetName(kInvalidName);
}

void DD_Pool::SetName(const char* name)
{
    // A caller may pass the pool's own name; clearing the field first would then wipe the source.
    if (name == iName)
        return;
    std::memset(iName, 0, sizeof iName);
    // Copying one byte less than the field keeps the last zero as terminator, however long the
    // source is. A null name leaves the field empty.
    if (name)
        std::strncpy(iName, name, NAME_SIZE - 1);
}

// Takes both blocks or neither: 0 is success, 1 means no descriptor table, 2 no data block.
// InitFlash turns the numbers into different diagnoses. No member is set before both allocations
// succeeded, so a failure leaves the pool unconfigured.
int DD_Pool::TakeMemory(uint16_t dataSize, uint16_t maxDescriptors, TOM_VarMemory& tableMemory,
                        TOM_VarMemory& dataMemory)
{
    const uint32_t capacity =
        (uint32_t{maxDescriptors} + TABLE_GRANULE - 1) / TABLE_GRANULE * TABLE_GRANULE;
    void* table = tableMemory.Alloc(static_cast<uint32_t>(capacity * sizeof(DD_DataDescriptor)));
    if (!table)
        return 1;
    // Both data areas in one block: one head for the pair.
    const uint32_t half = RoundUp4(dataSize);
    // The first half holds the live data, the second the initial values. For dataSize 5 each half
    // is 8 bytes: live data at 0 to 4, initial values from 8 on. iEnd_p stands at 5, so the
    // padding is not given to ranges.
    auto* data = static_cast<uint8_t*>(dataMemory.Alloc(2 * half));
    if (!data) {
        tableMemory.Free(table);
        return 2;
    }
    iTable_p = new (table) DD_DataDescriptor[capacity];
    iTableCapacity = capacity;
    iTableMemory_p = &tableMemory;
    iDataMemory_p = &dataMemory;
    std::memset(data, 0, 2 * half);
    iData_p = data;
    iInitial_p = data + half;
    iFill_p = data;
    iEnd_p = data + dataSize;
    iDataSize = dataSize;
    return 0;
}

bool DD_Pool::Configure(uint16_t index, const char* name, uint32_t state, uint16_t dataSize,
                        uint16_t maxDescriptors, uint8_t supervised, TOM_VarMemory& tableMemory,
                        TOM_VarMemory& dataMemory)
{
    // A table marks the pool as in use. Configuring over it would lose both blocks, so Clear must
    // come first.
    if (iTable_p)
        return false;
    if (TakeMemory(dataSize, maxDescriptors, tableMemory, dataMemory) != 0)
        return false;
    iIndex = index;
    SetName(name);
    iMaxDescriptors = maxDescriptors;
    iSupervised = supervised;
    iCount = 0;
    iUnchanged = 0;
    iChangedMask = 0;
    iHoldsWritten = false;
    iWrittenAt = 0;
    ForgetQueue();
    iUploadCursor = 0;
    iState = state;
    return true;
}

void DD_Pool::Clear()
{
    // Each block goes back to the memory it was taken from, and before the pointers are nulled
    // below. iInitial_p needs no Free of its own, as it points into the block of iData_p.
    if (iTable_p)
        iTableMemory_p->Free(iTable_p);
    if (iData_p)
        iDataMemory_p->Free(iData_p);
    iState = STATE_UNUSED;
    SetName(kInvalidName);
    iTable_p = nullptr;
    iTableCapacity = 0;
    iCount = 0;
    iUnchanged = 0;
    iData_p = iFill_p = iEnd_p = iInitial_p = nullptr;
    iTableMemory_p = iDataMemory_p = nullptr;
    iDataSize = 0;
    iMaxDescriptors = 0;
    iChangedMask = 0;
    iSupervised = 0;
    iUploadCursor = 0;
    iRestored = 0;
    iHoldsWritten = false;
    iWrittenAt = 0;
    ForgetQueue();
    // Drops a store that was under way, so the next Serialize begins with the head again.
    iStoreState = 0;
}

bool DD_Pool::AddDescriptor(uint16_t range, uint8_t type, uint16_t length, const void* initialValue)
{
    // Ranges are added in ascending order without gaps: with two ranges present only range 2 is
    // accepted. A repeated or skipped number is refused.
    if (!iTable_p || range != iCount)
        return false;
    // Queued images have the pool's old length.
    ForgetQueue();
    // A type outside the table, or a length the type cannot have, would
    // break the stored image: refused here rather than stopping a store.
    if (!DD_DataDescriptor::Fits(type, length))
        return false;
    const auto free = static_cast<uint32_t>(iEnd_p - iFill_p);
    if (length > free) {
        DiagSysLog::Report(DD_Event::NoRoom, DIAG_WARN, __LINE__, iIndex, range, free);
        return false;
    }
    if (iCount >= iMaxDescriptors || iCount >= iTableCapacity)
        return false;
    // Ranges lie back to back without alignment: lengths 2, 4 and 4 get the offsets 0, 2 and 6.
    // EndOfLength and GetRangesLength rely on this, as do the single copies over several ranges.
    const auto offset = static_cast<uint16_t>(iFill_p - iData_p);
    iTable_p[iCount] = DD_DataDescriptor(offset, length, type, 0);
    if (initialValue) {
        std::memcpy(iData_p + offset, initialValue, length);
        std::memcpy(iInitial_p + offset, initialValue, length);
    } else {
        std::memset(iData_p + offset, 0, length);
        std::memset(iInitial_p + offset, 0, length);
    }
    iFill_p += length;
    ++iCount;
    // The new descriptor starts with its changed flag at 0, and iUnchanged must equal the number
    // of such flags, or MarkWritten would stop too early.
    ++iUnchanged;
    return true;
}

// Returns the range after the last one covered, or 0 for a refusal; 0 cannot be a real end, since
// the end lies beyond firstRange. With lengths 2, 4 and 4, first range 1 and length 8 give 3,
// while length 6 passes from 4 to 8 and gives 0.
uint32_t DD_Pool::EndOfLength(uint16_t firstRange, uint16_t length) const
{
    if (firstRange >= iCount || length == 0)
        return 0;
    if (firstRange == 0 && length == GetUsedLength())
        return iCount;
    uint32_t sum = 0;
    uint32_t range = firstRange;
    while (range < iCount && sum < length)
        sum += iTable_p[range++].length;
    return sum == length ? range : 0;
}

void DD_Pool::MarkWritten(uint32_t firstRange, uint32_t endRange)
{
    // Once every flag is set (the steady state of a pool that is written
    // cyclically) a write does not walk the table.
    for (uint32_t range = firstRange; iUnchanged != 0 && range < endRange; ++range) {
        if (iTable_p[range].changed == 0) {
            iTable_p[range].changed = 1;
            --iUnchanged;
        }
    }
    // Sets the bit of each reader; a reader clears its own through the mask it passes to Read or
    // ReadRanges.
    iChangedMask = DD_MASK_ALL;
}

bool DD_Pool::Read(void* destination, uint16_t firstRange, uint16_t length, uint32_t mask)
{
    if (EndOfLength(firstRange, length) == 0)
        return false;
    std::memcpy(destination, iData_p + iTable_p[firstRange].offset, length);
    // The mask belongs to the pool, not to the ranges: reading a part also clears the reader's
    // bits for the rest. The changed flags of the ranges stay set.
    iChangedMask &= ~mask;
    return true;
}

void DD_Pool::NoteWrite(uint32_t firstRange, uint32_t endRange, bool changed)
{
    MarkWritten(firstRange, endRange);
    iHoldsWritten = true;
    iWrittenAt = ++sWriteClock;
    // Only new bytes make a new image. Rewriting equal bytes keeps iImageAt and iTaken, so a
    // confirmation still on its way for the image sent stays valid in Taken.
    if (changed) {
        iImageAt = iWrittenAt;
        iTaken = false;
    }
}

bool DD_Pool::Write(const void* source, uint16_t firstRange, uint16_t length)
{
    const uint32_t end = EndOfLength(firstRange, length);
    if (end == 0)
        return false;
    // Must precede the copy: during a turn of serving it makes the newest queued image the data,
    // so a partial write lands on the latest values of the other ranges.
    DropQueue();
    std::memcpy(iData_p + iTable_p[firstRange].offset, source, length);
    NoteWrite(firstRange, end, true);
    return true;
}

// The queue has two meanings. While the pool is served (iServedBy not 0), the data are the oldest
// image and the queue holds newer ones behind them. Otherwise the data are the newest and the
// queue holds older images before them. EndTurn and GoOnAfterPeer convert between the two forms.
bool DD_Pool::WriteQueued(const void* source, uint16_t firstRange, uint16_t length,
                          uint32_t number)
{
    const uint32_t end = EndOfLength(firstRange, length);
    if (end == 0)
        return false;
    const uint32_t offset = iTable_p[firstRange].offset;
    if (iServedBy == 0 || iTaken) {
        const bool changed = std::memcmp(iData_p + offset, source, length) != 0;
        // Outside a turn the old image is kept as history before it is overwritten, so a later
        // turn can go on where the peer stopped. The untouched start values of a pool (iWrittenAt
        // 0) are not worth a place.
        if (iServedBy == 0 && changed && iWrittenAt != 0)
            KeepBeforeNewest(iData_p, iDataNumber);
        else if (iServedBy != 0 && iQueuedCount != 0)
            TakeNewestQueued();
        std::memcpy(iData_p + offset, source, length);
        // Equal bytes can only raise the number: data with number 7 written again with 9 become 9,
        // with 5 they stay 7. Changed bytes take the number given.
        iDataNumber = changed ? number : std::max(iDataNumber, number);
        NoteWrite(firstRange, end, changed);
        return true;
    }
    // The pool's data wait for the peer: a new value queues behind them.
    uint32_t& newestNumber = iQueuedCount != 0 ? iQueuedNumbers.back() : iDataNumber;
    const uint8_t* newest = iQueuedCount != 0 ? QueuedImage(iQueuedCount - 1) : iData_p;
    if (std::memcmp(newest + offset, source, length) == 0) {
        newestNumber = std::max(newestNumber, number);
    } else {
        // With the queue full no image is added; the new bytes go into the last one. The older
        // images waiting for the peer survive, and the previous newest value is replaced.
        if (iQueuedCount < MAX_QUEUED) {
            const uint16_t used = GetUsedLength();
            // Growing the vector can move its storage, so the images are looked up again below
            // instead of through the pointer taken before. The new entry starts as a full copy of
            // the newest image, because a write may cover only some ranges.
            iQueued.resize(size_t{iQueuedCount} * used + used);
            std::memcpy(QueuedImage(iQueuedCount),
                        iQueuedCount != 0 ? QueuedImage(iQueuedCount - 1) : iData_p, used);
            iQueuedNumbers.push_back(0);
            ++iQueuedCount;
        }
        std::memcpy(QueuedImage(iQueuedCount - 1) + offset, source, length);
        iQueuedNumbers.back() = number;
    }
    // The data themselves have not changed, so iImageAt and the ranges' flags stay as they are;
    // those follow when the image moves into the data.
    iChangedMask = DD_MASK_ALL;
    iHoldsWritten = true;
    iWrittenAt = ++sWriteClock;
    return true;
}

bool DD_Pool::KeepImage(const void* source, uint16_t firstRange, uint16_t length,
                        uint32_t number)
{
    if (EndOfLength(firstRange, length) == 0)
        return false;
    // An older image matters only to a pool that has neither been written nor is being served.
    // Otherwise the call succeeds without effect.
    if (iWrittenAt != 0 || iServedBy != 0)
        return true;
    // Builds a full image from the current data with the given bytes laid over it. The live data
    // stay untouched, and the image goes into the history before them.
    std::vector<uint8_t> image(iData_p, iData_p + GetUsedLength());
    std::memcpy(image.data() + iTable_p[firstRange].offset, source, length);
    KeepBeforeNewest(image.data(), number);
    return true;
}

// Opens a turn when the mark differs from the current one. From no turn, the history decides where
// to go on; from another turn, the newest queued image becomes the data and those between are
// skipped.
void DD_Pool::NoteSending(uint64_t serveMark)
{
    if (serveMark != iServedBy) {
        // A new turn of serving.
        if (iServedBy == 0)
            GoOnAfterPeer();
        else if (iQueuedCount != 0)
            TakeNewestQueued();
        iServedBy = serveMark;
        iTaken = false;
    }
    // Comes last, as the steps above may have put another image into the data. Taken compares this
    // stamp to tell whether a confirmation still concerns the current data.
    iSentImage = iImageAt;
}

bool DD_Pool::ReadToSend(void* destination, uint16_t firstRange, uint16_t length,
                         uint64_t serveMark)
{
    // The range check comes before NoteSending, so a refused read neither opens a turn nor moves
    // an image.
    if (EndOfLength(firstRange, length) == 0)
        return false;
    NoteSending(serveMark);
    return Read(destination, firstRange, length, 0);
}

bool DD_Pool::ReadRangesToSend(void* destination, uint16_t firstRange, uint16_t rangeCount,
                               uint64_t serveMark)
{
    if (rangeCount == 0 || firstRange >= iCount || rangeCount > iCount - firstRange)
        return false;
    NoteSending(serveMark);
    return ReadRanges(destination, firstRange, rangeCount, 0);
}

void DD_Pool::Taken(uint64_t serveMark)
{
    // Ignores a confirmation from another turn, a repeated one, and one for an image that has been
    // replaced since it was sent.
    if (serveMark != iServedBy || iTaken || iSentImage != iImageAt)
        return;
    iTaken = true;
    iPeerKnown = true;
    iPeerTook = iDataNumber;
    // Kept as a copy because the data may move on to the next image, while EndTurn still needs the
    // last one taken as the start of its history.
    iLastTaken.assign(iData_p, iData_p + GetUsedLength());
    iLastTakenNumber = iDataNumber;
    iLastTakenKept = true;
    // With nothing queued iTaken stays true, which lets the next WriteQueued write straight into
    // the data.
    if (iQueuedCount == 0)
        return;
    const uint16_t used = GetUsedLength();
    std::memcpy(iData_p, QueuedImage(0), used);
    iDataNumber = iQueuedNumbers.front();
    iQueued.erase(iQueued.begin(), iQueued.begin() + used);
    iQueuedNumbers.erase(iQueuedNumbers.begin());
    --iQueuedCount;
    MarkWritten(0, iCount);
    iImageAt = ++sWriteClock;
    // The image just moved up has not been sent. Its new stamp also differs from iSentImage, so a
    // second confirmation of the previous one is ignored.
    iTaken = false;
}

// Needs at least one queued image and the order used while serving, in which the last entry is the
// newest.
void DD_Pool::TakeNewestQueued()
{
    std::memcpy(iData_p, QueuedImage(iQueuedCount - 1), GetUsedLength());
    iDataNumber = iQueuedNumbers.back();
    iQueued.clear();
    iQueuedNumbers.clear();
    iQueuedCount = 0;
    MarkWritten(0, iCount);
    iImageAt = ++sWriteClock;
    iTaken = false;
}

void DD_Pool::DropQueue()
{
    if (iQueuedCount == 0)
        return;
    // While serving, the newest value sits in the queue and must be saved into the data. Outside a
    // turn the data are already newest, so the history can simply go.
    if (iServedBy != 0) {
        TakeNewestQueued();
        return;
    }
    iQueued.clear();
    iQueuedNumbers.clear();
    iQueuedCount = 0;
    iPeerHad = -1;
    iLastTakenKept = false;
}

void DD_Pool::KeepBeforeNewest(const uint8_t* image, uint32_t number)
{
    const uint16_t used = GetUsedLength();
    if (iQueuedCount >= MAX_QUEUED) {
        // The oldest goes; had the peer not had it, it is lost.
        iQueued.erase(iQueued.begin(), iQueued.begin() + used);
        iQueuedNumbers.erase(iQueuedNumbers.begin());
        --iQueuedCount;
        // iPeerHad counts the images the peer had, from the oldest on, so removing the oldest
        // lowers it: 2 becomes 1. At 0 it stays, and -1 remains "not known".
        if (iPeerHad > 0)
            --iPeerHad;
    }
    iQueued.insert(iQueued.end(), image, image + used);
    iQueuedNumbers.push_back(number);
    ++iQueuedCount;
}

// Ends this side's turn and turns the queue back into history. With last taken A, data B, queued C
// and D, and room for three, the data become D, the queue A, B, C, and iPeerHad 1. Returns whether
// the number in `taken` is known, the pair NoteTwinTurn accepts for a turn that ended.
bool DD_Pool::EndTurn(uint32_t& taken)
{
    if (iServedBy != 0) {
        // The images from the one the peer took last on: the last becomes
        // the data, the others are kept before it.
        const uint16_t used = GetUsedLength();
        std::vector<uint8_t> images;
        std::vector<uint32_t> numbers;
        if (!iTaken && iLastTakenKept) {
            images = iLastTaken;
            numbers.push_back(iLastTakenNumber);
        }
        // The first image gathered is the one the peer took last, if there is one: the data
        // themselves when iTaken is set, otherwise the kept copy.
        iPeerHad = iTaken || iLastTakenKept ? 1 : 0;
        images.insert(images.end(), iData_p, iData_p + used);
        numbers.push_back(iDataNumber);
        images.insert(images.end(), iQueued.begin(), iQueued.end());
        numbers.insert(numbers.end(), iQueuedNumbers.begin(), iQueuedNumbers.end());
        uint16_t count = static_cast<uint16_t>(images.size() / used);
        // Last taken, data and a full queue are one image more than data and history can hold. The
        // oldest then goes, and iPeerHad falls with it, not below 0.
        const uint16_t drop = count - 1 > MAX_QUEUED ? count - 1 - MAX_QUEUED : 0;
        iPeerHad = std::max(0, iPeerHad - drop);
        count -= drop;
        std::memcpy(iData_p, images.data() + images.size() - used, used);
        iDataNumber = numbers.back();
        iQueued.assign(images.begin() + size_t{drop} * used, images.end() - used);
        iQueuedNumbers.assign(numbers.begin() + drop, numbers.end() - 1);
        iQueuedCount = count - 1;
        MarkWritten(0, iCount);
        iImageAt = ++sWriteClock;
        iServedBy = 0;
        iTaken = false;
    }
    taken = iPeerTook;
    // Read before the block below clears it, so the caller still learns what this turn found out.
    const bool known = iPeerKnown;
    if (iTwinServes) {
        // The twin serves the peer already: what it takes from now on is
        // not seen here.
        iPeerHad = -1;
        iPeerKnown = false;
    }
    return known;
}

void DD_Pool::NoteTwinTurn(bool started, bool known, uint32_t taken)
{
    iHoldFromMs = -1;
    iTwinServes = started;
    if (started) {
        iPeerHad = -1;
        iPeerKnown = false;
        return;
    }
    // This side already serves the peer, so its own knowledge is newer than the twin's report.
    if (iServedBy != 0)
        return;
    iPeerKnown = known;
    iPeerTook = taken;
    // The twin reports a number, not a position in this history; -1 makes FirstNotHad search for
    // it.
    iPeerHad = -1;
}

void DD_Pool::ForgetPeer()
{
    iTwinServes = false;
    iPeerKnown = false;
    iPeerHad = -1;
    iHoldFromMs = -1;
}

// Delays the start of a new turn while the twin still serves, or while the number the peer took
// cannot be placed among the images here. The wait counts from the first held call: begun at 1000,
// it ends at 1000 + HOLD_MS. Then the peer's state is forgotten, so the next call answers No and
// the turn starts with the newest data.
DD_Pool::Hold DD_Pool::MaySend(uint64_t serveMark, int64_t nowMs)
{
    const bool newTurn = iServedBy == 0 && serveMark != 0;
    if (!newTurn || !(iTwinServes || (iPeerKnown && FirstNotHad() < 0))) {
        iHoldFromMs = -1;
        return Hold::No;
    }
    if (iHoldFromMs < 0)
        iHoldFromMs = nowMs;
    if (nowMs - iHoldFromMs < HOLD_MS)
        return Hold::Yes;
    ForgetPeer();
    return Hold::Ended;
}

// Index of the first image the peer lacks, counting the history and then the data; the total if it
// had them all, -1 if unknown. For numbers 4, 6, 9: taken 6 gives 2, and taken 9 gives 3. Taken 12
// gives -1, as these images are behind what the peer has.
int32_t DD_Pool::FirstNotHad() const
{
    if (iPeerHad >= 0 || !iPeerKnown)
        return iPeerHad;
    // The images are in the order written, so their numbers rise: the peer
    // had every image up to the one it took, and none after it.
    const int32_t total = int32_t{iQueuedCount} + 1;
    bool reached = false;
    for (int32_t i = 0; i < total; ++i) {
        if (NumberOf(i) > iPeerTook)
            return i;
        reached = reached || NumberOf(i) == iPeerTook;
    }
    return reached ? total : -1;
}

// Inverse of EndTurn's conversion. From history A, B, C with data D and iPeerHad 1, A becomes the
// last taken, B the data, and C and D the queue.
void DD_Pool::GoOnAfterPeer()
{
    const uint16_t used = GetUsedLength();
    const int32_t total = int32_t{iQueuedCount} + 1;
    auto image = [&](int32_t i) { return i < iQueuedCount ? QueuedImage(uint16_t(i)) : iData_p; };
    const int32_t from = FirstNotHad();
    iPeerHad = -1;
    iLastTakenKept = from > 0;
    if (iLastTakenKept) {
        iLastTaken.assign(image(from - 1), image(from - 1) + used);
        iLastTakenNumber = NumberOf(from - 1);
    }
    if (from < 0 || from >= total - 1) {
        // Not known, or the newest alone is new (or nothing): the data.
        iQueued.clear();
        iQueuedNumbers.clear();
        iQueuedCount = 0;
        return;
    }
    // The later images, the current data among them, are copied out before the data are
    // overwritten below.
    std::vector<uint8_t> pending;
    std::vector<uint32_t> numbers;
    pending.reserve(size_t(total - from - 1) * used);
    for (int32_t i = from + 1; i < total; ++i) {
        pending.insert(pending.end(), image(i), image(i) + used);
        numbers.push_back(NumberOf(i));
    }
    // Must run before iQueued is replaced, since image(from) points into it and NumberOf(from)
    // still counts by the old queue.
    std::memcpy(iData_p, image(from), used);
    iDataNumber = NumberOf(from);
    iQueued = std::move(pending);
    iQueuedNumbers = std::move(numbers);
    iQueuedCount = uint16_t(total - from - 1);
    MarkWritten(0, iCount);
    iImageAt = ++sWriteClock;
}

// Needed whenever the used length or the data start anew, because queued images are cut by the
// current used length. iPeerTook may keep its value: iPeerKnown false makes it meaningless.
void DD_Pool::ForgetQueue()
{
    iQueued.clear();
    iQueued.shrink_to_fit();
    iQueuedNumbers.clear();
    iQueuedCount = 0;
    iDataNumber = 0;
    iServedBy = 0;
    iImageAt = 0;
    iSentImage = 0;
    iTaken = false;
    iPeerHad = -1;
    iPeerKnown = false;
    iLastTakenKept = false;
    iHoldFromMs = -1;
}

uint16_t DD_Pool::GetRangesLength(uint16_t firstRange, uint16_t rangeCount) const
{
    if (rangeCount == 0 || firstRange >= iCount || rangeCount > iCount - firstRange)
        return 0;
    // Ranges are contiguous, so two offsets suffice: with lengths 2, 4 and 4, ranges 1 and 2 give
    // 6 + 4 - 2 = 8.
    const DD_DataDescriptor& last = iTable_p[firstRange + rangeCount - 1];
    return static_cast<uint16_t>(last.offset + last.length - iTable_p[firstRange].offset);
}

bool DD_Pool::ReadRanges(void* destination, uint16_t firstRange, uint16_t rangeCount, uint32_t mask)
{
    const uint16_t length = GetRangesLength(firstRange, rangeCount);
    // The length alone does not tell a refusal: InitFlash sets no lower bound for a variable
    // range's length, so 0 may be real.
    if (rangeCount == 0 || firstRange >= iCount || rangeCount > iCount - firstRange)
        return false;
    std::memcpy(destination, iData_p + iTable_p[firstRange].offset, length);
    iChangedMask &= ~mask;
    return true;
}

bool DD_Pool::WriteRanges(const void* source, uint16_t firstRange, uint16_t rangeCount)
{
    const uint16_t length = GetRangesLength(firstRange, rangeCount);
    if (rangeCount == 0 || firstRange >= iCount || rangeCount > iCount - firstRange)
        return false;
    DropQueue();
    std::memcpy(iData_p + iTable_p[firstRange].offset, source, length);
    NoteWrite(firstRange, uint32_t{firstRange} + rangeCount, true);
    return true;
}

void DD_Pool::RestoreInitialValues()
{
    std::lock_guard<std::mutex> lock(iLock);
    RestoreInitialValuesHeld();
}

// For callers that already hold iLock; the mutex is not recursive, so RestoreInitialValues would
// block them. Unlike ResetToInitialValues, this marks the ranges changed, so readers notice the
// reset, and leaves a running turn open.
void DD_Pool::RestoreInitialValuesHeld()
{
    if (!iData_p)
        return;
    std::memcpy(iData_p, iInitial_p, GetUsedLength());
    MarkWritten(0, iCount);
    iHoldsWritten = false;
    // A pool not yet written keeps stamp 0, so KeepImage and WriteQueued still treat it as such.
    if (iWrittenAt != 0)
        iWrittenAt = ++sWriteClock;
    // The safe state goes out next, before any value queued.
    iQueued.clear();
    iQueuedNumbers.clear();
    iQueuedCount = 0;
    iPeerHad = -1;
    iLastTakenKept = false;
    iImageAt = ++sWriteClock;
    iTaken = false;
}

// Returns the pool to its state right after configuration: flags and mask cleared, no write noted,
// queue and turn forgotten. Takes iLock itself.
void DD_Pool::ResetToInitialValues()
{
    std::lock_guard<std::mutex> lock(iLock);
    if (!iData_p)
        return;
    std::memcpy(iData_p, iInitial_p, GetUsedLength());
    for (uint32_t range = 0; range < iCount; ++range)
        iTable_p[range].changed = 0;
    iUnchanged = iCount;
    iChangedMask = 0;
    iHoldsWritten = false;
    iWrittenAt = 0;
    ForgetQueue();
}

// Must match what Serialize writes: the head, then per range its type, a length for variable
// types, and the value. A fixed range of 4 bytes takes 1 + 4, a variable one of 10 takes 3 + 10.
uint32_t DD_Pool::GetFlashSize() const
{
    uint32_t size = FLASH_HEAD_SIZE;
    for (uint32_t range = 0; range < iCount; ++range)
        size += iTable_p[range].GetFlashSize() + iTable_p[range].length;
    return size;
}

// Can be resumed: false means call again later. iStoreState, iStoreRange and iStoreValueNext
// remember the piece that was refused, and it is offered whole again. No descriptor may be added
// in between, as the head already carries the count.
bool DD_Pool::Serialize(PG_FlashIf& flash)
{
    if (iStoreState == 0) {
        iStoreRange = 0;
        iStoreValueNext = false;
        iStoreState = 1;
    }
    if (iStoreState == 1) {
        uint8_t head[FLASH_HEAD_SIZE];
        Sys_WriteCursor out(head, sizeof head);
        out.WriteU16LE(iIndex);
        out.WriteBytes(iName, NAME_SIZE);
        out.WriteU32LE(iState);
        out.WriteU32LE(iDataSize);
        out.WriteU8(iSupervised);
        out.WriteU16LE(iCount);
        out.WriteU16LE(iMaxDescriptors);
        if (!DD_FlashWrite(flash, head, sizeof head))
            return false;
        iStoreState = 2;
    }
    while (iStoreRange < iCount) {
        const DD_DataDescriptor& descriptor = iTable_p[iStoreRange];
        if (!iStoreValueNext) {
            // AddDescriptor and InitFlash let no other type in.
            if (!DD_DataDescriptor::IsValidType(descriptor.type)) {
                DiagSysLog::Report(DD_Event::StoreType, DIAG_ERR, __LINE__, descriptor.type, 0, 0);
                KO_ASSERT(DD_DataDescriptor::IsValidType(descriptor.type), DD_Event::StoreType);
            }
            uint8_t image[3];
            Sys_WriteCursor out(image, sizeof image);
            out.WriteU8(descriptor.type);
            if (DD_DataDescriptor::IsVariableType(descriptor.type))
                out.WriteU16LE(descriptor.length);
            if (!DD_FlashWrite(flash, image, descriptor.GetFlashSize()))
                return false;
            iStoreValueNext = true;
        }
        // The initial values are stored, not the live data, so a restored pool starts from its
        // configuration.
        if (!DD_FlashWrite(flash, iInitial_p + descriptor.offset, descriptor.length))
            return false;
        iStoreValueNext = false;
        ++iStoreRange;
    }
    iStoreState = 0;
    return true;
}

// Reads back what Serialize wrote, in the same order. Any result but Ok leaves a pool that was
// free on entry without memory.
DD_Pool::Restore DD_Pool::InitFlash(PG_FlashIf& flash, uint16_t index, TOM_VarMemory& tableMemory,
                                    TOM_VarMemory& dataMemory)
{
    uint8_t head[FLASH_HEAD_SIZE];
    if (iTable_p || !flash.Read(head, sizeof head)) {
        DiagSysLog::Report(DD_Event::BadImage, DIAG_ERR, __LINE__, index, 0, 0);
        return Restore::BadImage;
    }
    Sys_ReadCursor in(head, sizeof head);
    uint16_t storedIndex = 0, count = 0, maxDescriptors = 0;
    uint32_t state = 0, dataSize = 0;
    uint8_t supervised = 0;
    char name[NAME_SIZE];
    in.ReadU16LE(storedIndex);
    in.ReadBytes(name, NAME_SIZE);
    name[NAME_SIZE - 1] = '\0';
    in.ReadU32LE(state);
    in.ReadU32LE(dataSize);
    in.ReadU8(supervised);
    in.ReadU16LE(count);
    in.ReadU16LE(maxDescriptors);
    // The size is stored in 32 bits but cast to 16 below, so larger values are refused first. The
    // count limit keeps the loop within the table, whose capacity is at least maxDescriptors.
    if (storedIndex != index || state != STATE_VALID || dataSize > 0xFFFF ||
        count > maxDescriptors) {
        DiagSysLog::Report(DD_Event::BadImage, DIAG_ERR, __LINE__, index, storedIndex, count);
        return Restore::BadImage;
    }
    switch (TakeMemory(static_cast<uint16_t>(dataSize), maxDescriptors, tableMemory, dataMemory)) {
    case 1:
        DiagSysLog::Report(DD_Event::NoTable, DIAG_ERR, __LINE__, index, maxDescriptors, 0);
        return Restore::NoTable;
    case 2:
        DiagSysLog::Report(DD_Event::NoData, DIAG_ERR, __LINE__, index, dataSize, 0);
        return Restore::NoData;
    default:
        break;
    }
    iIndex = index;
    SetName(name);
    iMaxDescriptors = maxDescriptors;
    iSupervised = supervised;
    for (uint16_t range = 0; range < count; ++range) {
        uint8_t type = 0;
        uint16_t length = 0;
        bool ok = flash.Read(&type, 1) && DD_DataDescriptor::IsValidType(type);
        if (ok && DD_DataDescriptor::IsVariableType(type)) {
            uint8_t bytes[2];
            ok = flash.Read(bytes, 2);
            // Low byte first, as stored: 0x10, 0x02 give 0x0210, which is 528.
            length = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
        } else {
            length = DD_DataDescriptor::TypeLength(type);
        }
        const auto offset = static_cast<uint32_t>(iFill_p - iData_p);
        // The offset cannot pass dataSize, so the subtraction does not wrap, and the bounds are
        // checked before flash bytes reach the data block.
        ok = ok && length <= DD_DataDescriptor::MAX_LENGTH && length <= dataSize - offset &&
             flash.Read(iData_p + offset, length);
        if (!ok) {
            DiagSysLog::Report(DD_Event::BadImage, DIAG_ERR, __LINE__, index, range, type);
            // One bad range discards the whole pool, including the ranges already read, and gives
            // both blocks back.
            Clear();
            return Restore::BadImage;
        }
        std::memcpy(iInitial_p + offset, iData_p + offset, length);
        iTable_p[range] = DD_DataDescriptor(static_cast<uint16_t>(offset), length, type, 0);
        iFill_p += length;
        iCount = static_cast<uint16_t>(range + 1);
    }
    iUnchanged = iCount;
    iChangedMask = 0;
    iHoldsWritten = false;
    iWrittenAt = 0;
    ForgetQueue();
    iUploadCursor = 0;
    iRestored = 1;
    // Set last, so the pool counts as valid only once every range has been read.
    iState = STATE_VALID;
    return Restore::Ok;
}

// Notes
// 1. A byte length must be exactly the sum of the lengths of one or more
//    consecutive ranges from the first range on; first range 0 with the
//    used length is the whole pool without the walk. The sums are taken in
//    32 bits, so no wrap makes a longer run of ranges match a short length.
