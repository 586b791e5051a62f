// Global memory blocks and WB_SharedMem, the builder of such a block.
//
// A global block (WB_HGLOBAL) is a movable block of memory that can be handed
// to another party, which then frees it: the medium of an OPC data transfer.
// WB_SharedMem appends bytes to a block that grows on demand, can go back to
// a position, and finally detaches the block for the receiver.
#ifndef WB_SHARED_MEM_H
#define WB_SHARED_MEM_H

#include <cstddef>
#include <cstdint>

struct WB_GlobalBlock;
using WB_HGLOBAL = WB_GlobalBlock*;

// Allocation flags, with the values they have always had; the blocks here
// are always movable and shareable, the flags are kept for the callers.
constexpr uint32_t WB_GMEM_MOVEABLE = 0x0002;
constexpr uint32_t WB_GMEM_DDESHARE = 0x2000;

// A block of `size` bytes (0 allowed); null when memory is short.
WB_HGLOBAL WB_GlobalAlloc(uint32_t flags, size_t size);
// Resizes the block, keeping its bytes up to the smaller size; the same
// handle on success, null (block unchanged) when memory is short.
WB_HGLOBAL WB_GlobalReAlloc(WB_HGLOBAL block, size_t size, uint32_t flags);
// The block's address, counting one lock more; null for a null handle.
void* WB_GlobalLock(WB_HGLOBAL block);
// Counts one lock less; true while locks remain.
bool WB_GlobalUnlock(WB_HGLOBAL block);
// The block's size in bytes; 0 for a null handle.
size_t WB_GlobalSize(WB_HGLOBAL block);
// Frees the block, locked or not; null is ignored. Returns null.
WB_HGLOBAL WB_GlobalFree(WB_HGLOBAL block);

class WB_SharedMem
{
public:
    // The only Seek option: a position from the start.
    static constexpr int BEGIN = 0;
    // Exit codes of the stops raised by a misuse or a failed first allocation.
    static constexpr int kErrNoBlock = 0x6C;
    static constexpr int kErrHasBlock = 0x6D;
    static constexpr int kErrSeekOption = 0x6E;
    static constexpr int kErrNoAddress = 0x6F;

    WB_SharedMem() = default;
    // Frees a block that was never detached.
    virtual ~WB_SharedMem();

    WB_SharedMem(const WB_SharedMem&) = delete;
    WB_SharedMem& operator=(const WB_SharedMem&) = delete;

    // Appends `size` bytes at the position and advances it. The first write
    // allocates a block of exactly `size` bytes; a write past the capacity
    // grows the block to exactly position + size. False, with nothing
    // written, when the block cannot be grown.
    bool Write(const void* data_p, size_t size);

    // Sets the position (`options` BEGIN only); a position past the capacity
    // grows the block to it first. False, position unchanged, when the block
    // cannot be grown.
    bool Seek(size_t position, int options);

    // The write position: after writes from the start, the bytes written.
    size_t GetPosition() const { return iPosition; }
    // Back to position 0; the contents stay.
    void Rewind() { iPosition = 0; }

    // Hands the block over, still locked once; the object then has none.
    // Detaching without a block is a misuse (assertion).
    WB_HGLOBAL Detach();

    // A new locked block of `size` bytes: capacity `size`, position 0; its
    // address, or null when memory is short. A block must not exist yet.
    void* Alloc(size_t size);
    // Grows or shrinks the block to `size` bytes; its address, or null (the
    // block unchanged) when memory is short. A block must exist.
    void* Realloc(size_t size);

    size_t GetCapacity() const { return iCapacity; }
    // The block's address while the object owns it, else null.
    const uint8_t* Data() const { return iBase_p; }

private:
    // Makes the block at least `size` bytes, allocating the first one.
    bool Reserve(size_t size);

    size_t iPosition = 0;
    WB_HGLOBAL iGlobal = nullptr;
    uint8_t* iBase_p = nullptr;
    size_t iCapacity = 0;
};

#endif
