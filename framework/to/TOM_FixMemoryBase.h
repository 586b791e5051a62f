// TOM_FixMemoryBase: a pool of fixed-size blocks carved from a memory area
// that the owner supplies; it never touches the heap and never grows. Each
// block is a 4-byte header followed by the usable bytes; the caller gets the
// address behind the header. The pool has no lock: it belongs to one task,
// or its owner guards it.
#ifndef TOM_FIX_MEMORY_BASE_H
#define TOM_FIX_MEMORY_BASE_H

#include <cstdint>
#include <cstring>

class TOM_FixMemoryBase
{
public:
    // Fatal-assertion error values of misuse.
    static constexpr int ERR_AREA_TOO_SMALL = 0x6666; // fewer than two blocks
    static constexpr int ERR_EXHAUSTED = 0x1234;      // no free block left
    static constexpr int ERR_NULL_BLOCK = 0x5555;     // Free(nullptr)
    static constexpr int ERR_FOREIGN_BLOCK = 0x4444;  // not a handed-out block of this pool
    static constexpr uint32_t HEADER_SIZE = 4;

    // Stores the fields; with an area, builds the pool over it as
    // AssignNewMemory does.
    TOM_FixMemoryBase(void* memory, uint32_t memorySize, uint32_t blockSize, uint32_t poolId);
    TOM_FixMemoryBase(const TOM_FixMemoryBase&) = delete;
    TOM_FixMemoryBase& operator=(const TOM_FixMemoryBase&) = delete;

    // Builds the pool over a new area and returns the previous one, which the
    // caller owns again. A null area leaves the pool without one. The block
    // size is rounded up to a multiple of 4 (0 counts as 4), the area size
    // down to one; an area of fewer than two blocks is a fatal assertion.
    void* AssignNewMemory(void* memory, uint32_t memorySize, uint32_t blockSize, uint32_t poolId);

    // A free block; null only when the pool has no area. An exhausted area is
    // a fatal assertion.
    void* Alloc();
    // Gives a block back; it is the next one handed out. A null block, or one
    // that is not a handed-out block of this pool (already freed, of another
    // pool, not a block address at all), is a fatal assertion.
    void Free(void* block);

    void* GetMemory() const { return iMemory; }
    uint32_t GetPoolId() const { return iPoolId; }
    uint32_t GetBlockCount() const { return iBlockCount; }
    uint32_t GetFreeCount() const { return iFreeCount; }
    uint32_t GetBlockSize() const { return iBlockSize; }
    uint32_t GetMemorySize() const { return iMemorySize; }
    // Bytes from one block to the next: block size and header.
    uint32_t GetStride() const { return iBlockSize + HEADER_SIZE; }

private:
    // Defined below: a position-independent build calls a member function
    // defined in the source out of line, and these run on every Alloc and
    // Free.
    uint8_t* HeaderOf(uint32_t index) const;
    uint32_t LoadHeader(uint32_t index) const;
    void StoreHeader(uint32_t index, uint32_t word);
    // Header word of a free block: its free-list link (note 1 in the source).
    uint32_t EncodeLink(uint32_t link) const { return link ^ ~iPoolId; }
    uint32_t DecodeLink(uint32_t header) const { return header ^ ~iPoolId; }

    uint32_t iPoolId = 0;
    uint32_t iFreeList = 0; // index + 1 of the first free block; 0 = none
    uint32_t iBlockCount = 0;
    uint32_t iFreeCount = 0;
    uint32_t iBlockSize = 0;
    uint8_t* iMemory = nullptr;
    uint32_t iMemorySize = 0;
};

inline uint8_t* TOM_FixMemoryBase::HeaderOf(uint32_t index) const
{
    return iMemory + uintptr_t{index} * GetStride();
}

// Header words are copied, not dereferenced: the area's alignment is the
// owner's choice.
inline uint32_t TOM_FixMemoryBase::LoadHeader(uint32_t index) const
{
    uint32_t word;
    std::memcpy(&word, HeaderOf(index), sizeof word);
    return word;
}

inline void TOM_FixMemoryBase::StoreHeader(uint32_t index, uint32_t word)
{
    std::memcpy(HeaderOf(index), &word, sizeof word);
}

#endif
