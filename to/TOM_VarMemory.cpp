// Variable-size blocks in an owner-supplied area.
#include "TOM_VarMemory.h"

#include <cstring>

#include "Sys_Assert.h"
#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

TOM_VarMemory::TOM_VarMemory(void* area, uint32_t size, uint32_t ownerTag)
{
    AssignNewMemory(area, size, ownerTag);
}

void* TOM_VarMemory::AssignNewMemory(void* area, uint32_t size, uint32_t ownerTag)
{
    void* previous = iArea;
    iOwnerTag = ownerTag;
    iArea = nullptr;
    iSize = 0;
    iFreeList = 0;
    if (!area)
        return previous;
    // The owner sizes the area for at least a head and a word.
    if (size < 16)
        KO_ASSERT(0, ERR_AREA_TOO_SMALL);
    iArea = static_cast<uint8_t*>(area);
    iSize = (size & ~uint32_t{3}) - HEAD_SIZE;
    SetWord(0, 1, iSize);
    SetNext(0, 0);
    iFreeList = 1;
    return previous;
}

void* TOM_VarMemory::Alloc(uint32_t size)
{
    if (size > iSize)
        return nullptr;
    uint32_t n = (size + 3) & ~uint32_t{3};
    uint32_t before = 0; // link of the block in front of the one taken; 0 = the list head
    uint32_t link = iFreeList;
    while (link != 0 && PayloadOf(link - 1) < n) {
        before = link;
        link = NextOf(link - 1);
    }
    if (link == 0)
        return nullptr;
    uint32_t offset = link - 1;
    uint32_t payload = PayloadOf(offset);
    uint32_t replacement = NextOf(offset);
    if (payload >= n + MIN_SPLIT_REST) {
        // The rest keeps the taken block's place in the list (note 2).
        uint32_t rest = offset + HEAD_SIZE + n;
        SetWord(rest, 1, payload - n - HEAD_SIZE);
        SetNext(rest, replacement);
        replacement = rest + 1;
        SetWord(offset, 1, n);
    }
    SetLink(before, replacement);
    SetWord(offset, 0, iOwnerTag);
    return iArea + offset + HEAD_SIZE;
}

void TOM_VarMemory::Free(void* block)
{
    // Only blocks handed out by this memory come back (note 1).
    if (!block)
        KO_ASSERT(0, ERR_NULL_BLOCK);
    uint32_t offset = 0;
    if (!FindInUse(block, offset))
        KO_ASSERT(0, static_cast<int>(reinterpret_cast<uintptr_t>(block)));
    // One walk finds the free neighbours and the blocks in front of them.
    uint32_t end = offset + HEAD_SIZE + PayloadOf(offset);
    Neighbour after, before;
    uint32_t previous = 0;
    uint32_t position = 0;
    for (uint32_t link = iFreeList; link != 0; link = NextOf(link - 1)) {
        uint32_t free = link - 1;
        ++position;
        if (free == end)
            after = Neighbour{link, previous, position};
        else if (free + HEAD_SIZE + PayloadOf(free) == offset)
            before = Neighbour{link, previous, position};
        previous = link;
    }
    // The later one leaves the list first: the earlier one's predecessor
    // stays valid.
    if (after.position > before.position) {
        Unlink(after);
        Unlink(before);
    } else {
        Unlink(before);
        Unlink(after);
    }
    if (after.link != 0)
        SetWord(offset, 1, PayloadOf(offset) + HEAD_SIZE + PayloadOf(after.link - 1));
    if (before.link != 0) {
        SetWord(before.link - 1, 1, PayloadOf(before.link - 1) + HEAD_SIZE + PayloadOf(offset));
        offset = before.link - 1;
    }
    InsertBySize(offset);
}

uint32_t TOM_VarMemory::GetUsedBytes() const
{
    uint32_t free = 0;
    for (uint32_t link = iFreeList; link != 0; link = NextOf(link - 1))
        free += PayloadOf(link - 1);
    return iSize - free;
}

uint32_t TOM_VarMemory::Word(uint32_t offset, uint32_t index) const
{
    uint32_t word;
    std::memcpy(&word, iArea + offset + 4 * index, sizeof word);
    return word;
}

void TOM_VarMemory::SetWord(uint32_t offset, uint32_t index, uint32_t value)
{
    std::memcpy(iArea + offset + 4 * index, &value, sizeof value);
}

void TOM_VarMemory::SetLink(uint32_t before, uint32_t link)
{
    if (before == 0)
        iFreeList = link;
    else
        SetNext(before - 1, link);
}

void TOM_VarMemory::Unlink(const Neighbour& neighbour)
{
    if (neighbour.link != 0)
        SetLink(neighbour.before, NextOf(neighbour.link - 1));
}

void TOM_VarMemory::InsertBySize(uint32_t offset)
{
    uint32_t payload = PayloadOf(offset);
    if (iFreeList == 0 || PayloadOf(iFreeList - 1) >= payload) {
        SetNext(offset, iFreeList);
        iFreeList = offset + 1;
        return;
    }
    uint32_t before = iFreeList - 1;
    while (NextOf(before) != 0 && PayloadOf(NextOf(before) - 1) < payload)
        before = NextOf(before) - 1;
    SetNext(offset, NextOf(before));
    SetNext(before, offset + 1);
}

bool TOM_VarMemory::FindInUse(void* block, uint32_t& offset) const
{
    auto address = reinterpret_cast<uintptr_t>(block);
    auto base = reinterpret_cast<uintptr_t>(iArea);
    if (!iArea || address < base + HEAD_SIZE || address > base + HEAD_SIZE + iSize ||
        (address - base) % 4 != 0)
        return false;
    offset = static_cast<uint32_t>(address - base) - HEAD_SIZE;
    return Word(offset, 0) == iOwnerTag && PayloadOf(offset) <= iSize - offset;
}

// Notes
// 1. A returned pointer must lie in the area before its head is read, so a
//    pointer of another memory (or of none) stops the process without
//    touching memory this one does not own. Word 0 of a free block is its
//    link mixed with the complement of the owner tag: a link can then never
//    read as the tag, so a block freed twice is caught as well.
// 2. The rest of a split block takes the place of the block it came from,
//    so the list may leave its size order until the next Free puts blocks
//    back in order; Alloc still finds a block that fits, not always the
//    smallest.
