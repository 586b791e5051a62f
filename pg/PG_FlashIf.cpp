// The in-memory flash image.
#include "PG_FlashIf.h"

#include <algorithm>
#include <cstring>

#include "Sys.h"

namespace {

// Zero-initialised storage: it exists before any static constructor runs.
alignas(4) uint8_t gImage[PG_FlashIf::IMAGE_SIZE];

constexpr uint32_t kImageEndSize = PG_FlashIf::IMAGE_END_WORDS * 4;
// The end record takes 8 * 4 = 32 bytes and starts at 2097120. The base configuration then starts
// at 2097120 - 145 = 2096975, rounded down to 2096972, which leaves 3 unused bytes before the end
// record. That start is also the upper limit for configuration data in the methods below.
constexpr uint32_t kImageEndOffset = PG_FlashIf::IMAGE_SIZE - kImageEndSize;
// The base configuration lies right before the end record, word-aligned.
constexpr uint32_t kBaseConfOffset = (kImageEndOffset - PG_FlashIf::BASE_CONF_SIZE) & ~3u;

} // namespace

PG_FlashIf& PG_FlashIf::Instance()
{
    static PG_FlashIf flash;
    return flash;
}

void PG_FlashIf::Erase()
{
    std::memset(gImage, 0xFF, sizeof gImage);
}

void PG_FlashIf::LoadBaseConf()
{
    iBaseConfValid = false;
    iPatchDataValid = false;
}

const uint8_t* PG_FlashIf::GetBaseConfRam() const
{
    return gImage + kBaseConfOffset;
}

const uint32_t* PG_FlashIf::GetImageEnd() const
{
    // The cast needs a word-aligned address: gImage is aligned to 4 and the offset is a multiple
    // of 4.
    return reinterpret_cast<const uint32_t*>(gImage + kImageEndOffset);
}

uint8_t* PG_FlashIf::GetImage() const
{
    return gImage;
}

uint32_t PG_FlashIf::OpenAt(uint32_t offset, uint32_t mode)
{
    // Reset before the checks, so a refused open clears the counter as well.
    iRWCounter = 0;
    if (mode != MODE_WRITE && mode != MODE_READ)
        return FL_BAD_MODE;
    if (iState != IF_CLOSED)
        return FL_NOT_CLOSED;
    if (offset >= kBaseConfOffset)
        return FL_NO_PARTITION;
    if (mode == MODE_READ) {
        iReadPos = offset;
        iReadEnd = kBaseConfOffset;
        iState = IF_READING;
        return FL_OK;
    }
    // All buffers are checked before the first one is set up, so a refusal leaves every buffer as
    // it was.
    for (Buffer& buffer : iBuffers)
        if (buffer.state != BUF_UNALLOCATED)
            return FL_BUFFER_HELD;
    for (Buffer& buffer : iBuffers) {
        buffer.memory.assign(iCapacity, 0);
        buffer.used = 0;
        buffer.state = BUF_IDLE;
    }
    iFullOrder.clear();
    iCurrent = 0;
    iBurnOffset = offset;
    iState = IF_WRITING;
    return FL_OK;
}

bool PG_FlashIf::Write(const void* data, uint32_t length)
{
    if (iState != IF_WRITING || length > BUFFER_SIZE)
        return false;
    // What is left before the hold is clipped at 0, because the unsigned difference would wrap
    // once the counter has passed the mark. With the counter at 100 and the mark at 150, 50 bytes
    // are accepted and 60 are refused.
    if (iHoldAt != kNoHold && length > iHoldAt - std::min(iHoldAt, iRWCounter))
        return false;
    Buffer& current = iBuffers[iCurrent];
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t free = iCapacity - current.used;
    // An exact fit stays here and does not mark the buffer full; the next non-empty write does
    // that. With 65536 bytes of capacity and 60000 used, a write of 10000 puts 5536 bytes here and
    // 4464 into the next buffer.
    if (length <= free) {
        std::memcpy(current.memory.data() + current.used, bytes, length);
        current.used += length;
        iRWCounter += length;
        return true;
    }
    // Both refusals below come before any byte is copied, so the caller can repeat the same write
    // later.
    Buffer& next = iBuffers[NextBuffer()];
    if (next.state != BUF_IDLE || length - free > iCapacity)
        return false;
    // A burn must not run past the configuration area.
    if (iBurnOffset + 2 * iCapacity > kBaseConfOffset)
        return false;
    std::memcpy(current.memory.data() + current.used, bytes, free);
    current.used = iCapacity;
    current.state = BUF_FULL;
    iFullOrder.push_back(iCurrent);
    // The reference `next` was bound before this step, so it still names the buffer that now
    // becomes current.
    iCurrent = NextBuffer();
    std::memcpy(next.memory.data(), bytes + free, length - free);
    next.used = length - free;
    next.state = BUF_FILLING;
    iRWCounter += length;
    return true;
}

uint32_t PG_FlashIf::GetBufferState(uint32_t buffer) const
{
    if (buffer >= BUFFER_COUNT)
        return BUF_UNALLOCATED;
    if (iHoldAt != kNoHold && buffer != iCurrent && iBuffers[buffer].state != BUF_UNALLOCATED)
        return BUF_FULL;
    return iBuffers[buffer].state;
}

uint32_t PG_FlashIf::GetFreeSpace() const
{
    if (iState != IF_WRITING)
        return 0;
    // A longer write can still succeed by running over into an idle next buffer; this counts the
    // current buffer only.
    uint32_t free = iCapacity - iBuffers[iCurrent].used;
    if (iHoldAt != kNoHold)
        free = std::min(free, iHoldAt - std::min(iHoldAt, iRWCounter));
    return free;
}

void PG_FlashIf::Burn(Buffer& buffer)
{
    // iBurnOffset starts below kBaseConfOffset and each burn is cut off there, so this difference
    // cannot wrap and the base configuration is not overwritten.
    uint32_t length = std::min(buffer.used, kBaseConfOffset - iBurnOffset);
    std::memcpy(gImage + iBurnOffset, buffer.memory.data(), length);
    iBurnOffset += length;
    buffer.used = 0;
    buffer.state = BUF_IDLE;
}

uint32_t PG_FlashIf::BurnFullBuffers()
{
    uint32_t burnt = 0;
    // Burns go to consecutive places in the image, so the buffers must be taken in the order they
    // filled; another order would swap their data.
    for (uint32_t index : iFullOrder) {
        if (iBuffers[index].state == BUF_FULL) {
            Burn(iBuffers[index]);
            ++burnt;
        }
    }
    iFullOrder.clear();
    return burnt;
}

void PG_FlashIf::FreeBuffers()
{
    for (Buffer& buffer : iBuffers) {
        buffer.memory.clear();
        buffer.memory.shrink_to_fit();
        buffer.used = 0;
        buffer.state = BUF_UNALLOCATED;
    }
}

void PG_FlashIf::Close(uint32_t)
{
    if (iState == IF_WRITING) {
        // The full buffers hold earlier bytes than the current one and must be burnt first. The
        // current buffer is burnt whatever its state, since buffer 0 is still marked idle during
        // its first filling. The counter is kept and can be read after closing.
        BurnFullBuffers();
        Burn(iBuffers[iCurrent]);
        FreeBuffers();
    }
    iReadPos = 0;
    iReadEnd = 0;
    iHoldAt = kNoHold;
    iState = IF_CLOSED;
}

uint32_t PG_FlashIf::ReadPartition(uint16_t partition)
{
    if (iState != IF_CLOSED)
        return FL_NOT_CLOSED;
    if (partition >= PARTITION_COUNT || iPartitions[partition].used != 1)
        return FL_NO_PARTITION;
    const Partition& entry = iPartitions[partition];
    // Checked over the whole partition before anything is changed, so a mismatch leaves the
    // interface closed. Image bytes changed after BuildPartitionTable show up here.
    if (Sys::Crc32Update(gImage + entry.offset, entry.length, 0xFFFFFFFFu) != entry.crc)
        return FL_CRC_MISMATCH;
    iReadPos = entry.offset;
    iReadEnd = entry.offset + entry.length;
    iState = IF_READING;
    return FL_OK;
}

bool PG_FlashIf::Read(void* buffer, uint32_t length)
{
    // iReadPos never passes iReadEnd, so the difference cannot wrap, whereas adding a large length
    // to the position could.
    if (iState != IF_READING || length > iReadEnd - iReadPos)
        return false;
    std::memcpy(buffer, gImage + iReadPos, length);
    iReadPos += length;
    iRWCounter += length;
    return true;
}

bool PG_FlashIf::SetBlock(uint32_t block, uint32_t offset, uint32_t size)
{
    // Comparing by subtraction avoids overflow: offset 4096 plus size 0xFFFFFFFF would wrap to
    // 4095 and seem to fit. The offset is checked first so that the subtraction is valid.
    if (block != 2 || offset > kBaseConfOffset || size > kBaseConfOffset - offset)
        return false;
    iBlock2Offset = offset;
    iBlock2Size = size;
    return true;
}

void PG_FlashIf::BuildPartitionTable(const uint32_t* lengths, uint16_t count)
{
    uint32_t offset = iBlock2Offset;
    for (uint32_t i = 0; i < PARTITION_COUNT; ++i) {
        Partition& entry = iPartitions[i];
        // Cleared first, so that no entry of an earlier table survives. A length of 0 still gives
        // a used partition: from offset 1000, the lengths 0, 100 and 50 start at 1000, 1000 and
        // 1100. The CRC is taken from the image, so the data must be burnt before this call.
        entry = Partition{};
        if (i >= count || lengths[i] > kBaseConfOffset - offset)
            continue;
        entry = Partition{1, offset, lengths[i],
                          Sys::Crc32Update(gImage + offset, lengths[i], 0xFFFFFFFFu)};
        offset += lengths[i];
    }
}

void PG_FlashIf::SetBufferCapacity(uint32_t capacity)
{
    // At least 1, because with a capacity of 0 no buffer could take a byte and every non-empty
    // write would fail.
    iCapacity = std::clamp<uint32_t>(capacity, 1, BUFFER_SIZE);
}

void PG_FlashIf::SetBufferState(uint32_t buffer, uint32_t state)
{
    if (buffer < BUFFER_COUNT)
        iBuffers[buffer].state = state;
}

void PG_FlashIf::HoldBuffersAfter(uint32_t bytes)
{
    // The mark is an absolute counter value. Set it after OpenAt, which resets the counter but not
    // the mark; Close removes it.
    iHoldAt = iRWCounter + bytes;
}
