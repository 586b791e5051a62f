// TOM_VarMemory: variable-size blocks carved from a memory area that the
// owner supplies (rilk's process-wide memory, the data dictionary's and the
// controller network's tables). It never touches the heap after it is given
// its area. Every block has an 8-byte head in front of the caller's bytes:
// word 0 holds the owner tag while the block is in use and the free-list link
// while it is free, word 1 the payload size (a multiple of 4); in a block in
// use its bit 0 tells that the block in front is free. Links are offsets
// from the area start, never addresses, so that the head stays 8 bytes on
// any host.
// No lock of its own unless the owner shares it between tasks
// (ShareBetweenTasks); else each instance belongs to one task or to its
// owner's lock.
#ifndef TOM_VAR_MEMORY_H
#define TOM_VAR_MEMORY_H

#include <cstdint>
#include <cstring>
#include <mutex>

class TOM_VarMemory
{
public:
    // Fatal-assertion error values of misuse (a foreign block reports its
    // address instead).
    static constexpr int ERR_AREA_TOO_SMALL = 0x6666;
    static constexpr int ERR_NULL_BLOCK = 0x5555;
    static constexpr uint32_t HEAD_SIZE = 8;
    // A free block is split only when at least this much would remain.
    static constexpr uint32_t MIN_SPLIT_REST = 12;

    // An empty memory (no area): every Alloc gives null.
    constexpr TOM_VarMemory() = default;
    // With a null area the memory is empty; else as AssignNewMemory.
    TOM_VarMemory(void* area, uint32_t size, uint32_t ownerTag);
    TOM_VarMemory(const TOM_VarMemory&) = delete;
    TOM_VarMemory& operator=(const TOM_VarMemory&) = delete;

    // Makes the area one free block of payload (size rounded down to 4) - 8
    // and returns the previous area, which the caller owns again. A null
    // area leaves the memory empty. With an area, a size below 16 is a fatal
    // assertion.
    void* AssignNewMemory(void* area, uint32_t size, uint32_t ownerTag);

    // `size` bytes (rounded up to 4) from the smallest free block that
    // holds them; null when none does or the memory is empty. A block is
    // split only when 12 bytes or more would remain, else the caller gets it
    // whole (up to 8 bytes more than asked).
    void* Alloc(uint32_t size);
    // Gives a block back and merges it with a free neighbour on either side.
    // A null pointer, or one that is not a block of this memory in use, is a
    // fatal assertion.
    void Free(void* block);

    // From now on Alloc, Free, AssignNewMemory and GetUsedBytes take the
    // memory's own lock: for a memory that several tasks take blocks from
    // (rilk's process memory, shared by the data dictionary and the KK
    // control). Called by the owner before it hands the memory out.
    void ShareBetweenTasks() { iShared = true; }

    void* GetArea() const { return iArea; }
    uint32_t GetOwnerTag() const { return iOwnerTag; }
    // Usable size: the payload of the area as one block.
    uint32_t GetSize() const { return iSize; }
    // Usable size less the payloads of all free blocks.
    uint32_t GetUsedBytes() const;

private:
    // Free blocks are kept in size classes: one class per payload size below
    // 1024 bytes, above that sixteen classes per power of two. Each class is a
    // list in ascending payload order; a bit per class tells whether it has
    // blocks. The class heads live in this object, the links in the heads of
    // the free blocks. So Alloc and Free look at the blocks of one class,
    // not at all free blocks.
    static constexpr uint32_t EXACT_CLASSES = 256; // payloads 0, 4, .. 1020
    static constexpr uint32_t SPLIT_BITS = 4; // 2^4 classes per power of two
    static constexpr uint32_t CLASS_COUNT = EXACT_CLASSES + ((32 - 10) << SPLIT_BITS);
    static constexpr uint32_t MAP_WORDS = (CLASS_COUNT + 63) / 64;
    static_assert(MAP_WORDS < 64);
    static uint32_t ClassOf(uint32_t payload);
    // The first class above `sizeClass` that has blocks; CLASS_COUNT = none.
    uint32_t NextClass(uint32_t sizeClass) const;

    // Free-list links in heads: the next block's offset + 1 (0 ends the
    // list), stored mixed with the owner tag (note 1 in the source).
    uint32_t EncodeLink(uint32_t link) const { return link ^ ~iOwnerTag; }
    uint32_t DecodeLink(uint32_t word) const { return word ^ ~iOwnerTag; }

    // Head words are copied, not dereferenced: the area's alignment is the
    // owner's choice. Defined here so that they are inlined everywhere.
    uint32_t Word(uint32_t offset, uint32_t index) const
    {
        uint32_t word;
        std::memcpy(&word, iArea + offset + 4 * index, sizeof word);
        return word;
    }
    void SetWord(uint32_t offset, uint32_t index, uint32_t value)
    {
        std::memcpy(iArea + offset + 4 * index, &value, sizeof value);
    }
    static constexpr uint32_t FRONT_FREE = 1; // in word 1 of a block in use
    uint32_t PayloadOf(uint32_t offset) const { return Word(offset, 1) & ~uint32_t{3}; }
    bool FrontIsFree(uint32_t offset) const { return (Word(offset, 1) & FRONT_FREE) != 0; }
    uint32_t NextOf(uint32_t offset) const { return DecodeLink(Word(offset, 0)); }
    void SetNext(uint32_t offset, uint32_t link) { SetWord(offset, 0, EncodeLink(link)); }

    // Writes the payload size and the end mark (note 3) of a free block.
    void SetFreeSize(uint32_t offset, uint32_t payload)
    {
        SetWord(offset, 1, payload);
        if (payload >= 4)
            SetWord(offset + HEAD_SIZE + payload - 4, 0, offset + 1);
    }
    // Points the class head (before 0) or the free block `before` at `link`.
    void SetLink(uint32_t sizeClass, uint32_t before, uint32_t link)
    {
        if (before == 0)
            iClasses[sizeClass] = link;
        else
            SetNext(before - 1, link);
    }
    // Makes the block at `offset` with `payload` free: its size, end mark,
    // place in its class and the mark in the head of the block behind.
    void AddFree(uint32_t offset, uint32_t payload);
    // Takes the block at `offset` out of its class; false when it is no
    // free block of this memory.
    bool RemoveFree(uint32_t offset);
    // Takes the block at `offset` out of its class, behind the block whose
    // link is `before` (0 = at the class head).
    void Unlink(uint32_t sizeClass, uint32_t before, uint32_t offset);
    // The free block in front of the block at `offset` by its end mark
    // (note 3), as its offset + 1; 0 when the mark points outside.
    uint32_t FreeBlockInFront(uint32_t offset) const;
    // True when `block` is the payload of a block of this memory in use;
    // `offset` is then its head's offset.
    bool FindInUse(void* block, uint32_t& offset) const;

    // The memory's lock when it is shared, else none.
    std::unique_lock<std::mutex> Guard() const
    {
        return iShared ? std::unique_lock<std::mutex>(iLock) : std::unique_lock<std::mutex>();
    }

    mutable std::mutex iLock;
    bool iShared = false;
    uint32_t iOwnerTag = 0;
    uint8_t* iArea = nullptr;
    uint32_t iSize = 0;
    uint32_t iFreeBytes = 0; // sum of the payloads of all free blocks
    uint32_t iClasses[CLASS_COUNT] = {}; // offset + 1 of each class's first block; 0 = none
    uint64_t iClassMap[MAP_WORDS + 1] = {}; // bit set = the class has blocks; the last word stays 0
    uint64_t iClassMapWords = 0;         // bit set = the word of iClassMap is not 0
};

#endif
