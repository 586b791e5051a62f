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
    uint32_t link = iFreeList;
    while (link != 0 && PayloadOf(link - 1) < n)
        link = NextOf(link - 1);
    if (link == 0)
        return nullptr;
    uint32_t offset = link - 1;
    uint32_t payload = PayloadOf(offset);
    if (payload < n + MIN_SPLIT_REST) {
        Unlink(offset);
    } else {
        // The rest keeps the taken block's place in the list (note 2).
        uint32_t rest = offset + HEAD_SIZE + n;
        SetWord(rest, 1, payload - n - HEAD_SIZE);
        SetNext(rest, NextOf(offset));
        if (iFreeList == link) {
            iFreeList = rest + 1;
        } else {
            uint32_t before = iFreeList - 1;
            while (NextOf(before) != link)
                before = NextOf(before) - 1;
            SetNext(before, rest + 1);
        }
        SetWord(offset, 1, n);
    }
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
    uint32_t end = offset + HEAD_SIZE + PayloadOf(offset);
    uint32_t after = 0;  // offset + 1 of the free block right behind it
    uint32_t before = 0; // offset + 1 of the free block right in front of it
    for (uint32_t link = iFreeList; link != 0; link = NextOf(link - 1)) {
        uint32_t free = link - 1;
        if (free == end)
            after = link;
        else if (free + HEAD_SIZE + PayloadOf(free) == offset)
            before = link;
    }
    if (after != 0) {
        Unlink(after - 1);
        SetWord(offset, 1, PayloadOf(offset) + HEAD_SIZE + PayloadOf(after - 1));
    }
    if (before != 0) {
        Unlink(before - 1);
        SetWord(before - 1, 1, PayloadOf(before - 1) + HEAD_SIZE + PayloadOf(offset));
        offset = before - 1;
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

void TOM_VarMemory::Unlink(uint32_t offset)
{
    uint32_t link = offset + 1;
    if (iFreeList == link) {
        iFreeList = NextOf(offset);
        return;
    }
    uint32_t before = iFreeList - 1;
    while (NextOf(before) != link)
        before = NextOf(before) - 1;
    SetNext(before, NextOf(offset));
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
