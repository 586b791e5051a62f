// TOM_VarMemory: variable-size blocks carved from a memory area that the
// owner supplies (rilk's process-wide memory, the data dictionary's and the
// controller network's tables). It never touches the heap after it is given
// its area. Every block has an 8-byte head in front of the caller's bytes:
// word 0 holds the owner tag while the block is in use and the free-list link
// while it is free, word 1 the payload size. Links are offsets from the area
// start, never addresses, so that the head stays 8 bytes on any host.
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
    uint32_t PayloadOf(uint32_t offset) const { return Word(offset, 1); }
    uint32_t NextOf(uint32_t offset) const { return DecodeLink(Word(offset, 0)); }
    void SetNext(uint32_t offset, uint32_t link) { SetWord(offset, 0, EncodeLink(link)); }
    // A free block found in the list: its link (0 = none), the link of the
    // block in front of it (0 = the list head), and its place (1 = first).
    struct Neighbour
    {
        uint32_t link = 0;
        uint32_t before = 0;
        uint32_t position = 0;
    };
    // Points the list head (before 0) or the free block `before` at `link`.
    void SetLink(uint32_t before, uint32_t link)
    {
        if (before == 0)
            iFreeList = link;
        else
            SetNext(before - 1, link);
    }
    // Takes a found block out of the list; nothing for none.
    void Unlink(const Neighbour& neighbour)
    {
        if (neighbour.link != 0)
            SetLink(neighbour.before, NextOf(neighbour.link - 1));
    }
    // Puts the block at `offset` in front of the first free block at least as large.
    void InsertBySize(uint32_t offset);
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
    uint32_t iFreeList = 0; // offset + 1 of the first free block; 0 = none
    uint8_t* iArea = nullptr;
    uint32_t iSize = 0;
};

#endif
