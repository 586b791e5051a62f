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
    auto guard = Guard();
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
    auto guard = Guard();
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
    SetLink(before, NextOf(offset));
    if (payload >= n + MIN_SPLIT_REST) {
        uint32_t rest = offset + HEAD_SIZE + n;
        uint32_t restPayload = payload - n - HEAD_SIZE;
        SetWord(rest, 1, restPayload);
        // The rest keeps the list in size order (note 2): in the taken
        // block's place unless it is smaller than the block in front.
        if (before == 0 || PayloadOf(before - 1) <= restPayload) {
            SetNext(rest, NextOf(offset));
            SetLink(before, rest + 1);
        } else {
            InsertBySize(rest);
        }
        SetWord(offset, 1, n);
    }
    SetWord(offset, 0, iOwnerTag);
    return iArea + offset + HEAD_SIZE;
}

void TOM_VarMemory::Free(void* block)
{
    auto guard = Guard();
    // Only blocks handed out by this memory come back (note 1).
    if (!block)
        KO_ASSERT(0, ERR_NULL_BLOCK);
    uint32_t offset = 0;
    if (!FindInUse(block, offset))
        KO_ASSERT(0, static_cast<int>(reinterpret_cast<uintptr_t>(block)));
    // One walk finds the free neighbours, the blocks in front of them, and
    // the place of the merged block (note 3).
    uint32_t end = offset + HEAD_SIZE + PayloadOf(offset);
    uint32_t merged = PayloadOf(offset);
    if (end < HEAD_SIZE + iSize && Word(end, 0) != iOwnerTag)
        merged += HEAD_SIZE + PayloadOf(end); // the block behind is free
    Neighbour after, before;
    uint32_t previous = 0; // the link visited last
    uint32_t kept = 0;     // the link visited last that stays in the list
    uint32_t place = 0;    // the merged block goes behind this link ...
    bool placed = false;   // ... once a block at least as large is found
    uint32_t position = 0;
    for (uint32_t link = iFreeList; link != 0; link = NextOf(link - 1)) {
        uint32_t free = link - 1;
        uint32_t payload = PayloadOf(free);
        ++position;
        if (free == end) {
            after = Neighbour{link, previous, position};
        } else if (free + HEAD_SIZE + payload == offset) {
            before = Neighbour{link, previous, position};
            merged += HEAD_SIZE + payload;
            placed = false; // the blocks seen so far are smaller
        } else {
            if (!placed && payload >= merged) {
                place = kept;
                placed = true;
            }
            kept = link;
        }
        previous = link;
    }
    if (!placed)
        place = kept;
    // The later one leaves the list first: the earlier one's predecessor
    // stays valid.
    if (after.position > before.position) {
        Unlink(after);
        Unlink(before);
    } else {
        Unlink(before);
        Unlink(after);
    }
    if (before.link != 0) {
        // The returned head now lies inside the free block in front: it
        // must no longer read as a block in use (note 1).
        SetNext(offset, 0);
        offset = before.link - 1;
    }
    SetWord(offset, 1, merged);
    SetNext(offset, place == 0 ? iFreeList : NextOf(place - 1));
    SetLink(place, offset + 1);
}

uint32_t TOM_VarMemory::GetUsedBytes() const
{
    auto guard = Guard();
    uint32_t free = 0;
    for (uint32_t link = iFreeList; link != 0; link = NextOf(link - 1))
        free += PayloadOf(link - 1);
    return iSize - free;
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
// 2. The free list stays in ascending order of payload size at all times:
//    the rest of a split block keeps the taken block's place when that
//    keeps the order, else it is put in order like a freed block. So Alloc
//    always finds the smallest block that fits.
// 3. The list is in size order, so every block in front of the free
//    neighbour before the returned block is smaller than the merged block:
//    the walk that looks for the neighbours also finds the merged block's
//    place, behind the last block that stays in the list and is smaller.
