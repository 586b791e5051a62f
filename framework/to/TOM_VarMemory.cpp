// Variable-size blocks in an owner-supplied area.
#include "TOM_VarMemory.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Sys_Assert.h"
#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

// The helpers come first: they are inline, only this file uses them.

inline uint32_t TOM_VarMemory::ClassOf(uint32_t payload)
{
    // Both forms are worked out and one is chosen, which the compiler can do
    // without a jump: payloads of both kinds come in any order.
    uint32_t exact = payload / 4;
    auto power = static_cast<uint32_t>(std::bit_width(payload | 1024)) - 1; // 10 .. 31
    uint32_t split = (payload >> (power - SPLIT_BITS)) & ((1u << SPLIT_BITS) - 1);
    uint32_t ranged = EXACT_CLASSES + ((power - 10) << SPLIT_BITS) + split;
    return payload < 4 * EXACT_CLASSES ? exact : ranged;
}

inline uint32_t TOM_VarMemory::NextClass(uint32_t sizeClass) const
{
    uint32_t first = sizeClass + 1;
    if (first >= CLASS_COUNT)
        return CLASS_COUNT;
    uint32_t word = first / 64;
    // A class of the same word, else the first of the next word that has
    // one: chosen without a jump, which would be mispredicted half the time.
    // The word behind the map is always empty and stands for none.
    uint64_t here = iClassMap[word] & (~uint64_t{0} << (first % 64));
    uint64_t above = iClassMapWords & (~uint64_t{0} << (word + 1));
    uint32_t next = static_cast<uint32_t>(std::countr_zero(above | (uint64_t{1} << MAP_WORDS)));
    const uint64_t inWord = 0 - static_cast<uint64_t>(here != 0);
    uint64_t bits = (here & inWord) | (iClassMap[next] & ~inWord);
    word = static_cast<uint32_t>((word & inWord) | (next & ~inWord));
    return std::min(word * 64 + static_cast<uint32_t>(std::countr_zero(bits)), CLASS_COUNT);
}

inline void TOM_VarMemory::AddFree(uint32_t offset, uint32_t payload)
{
    SetFreeSize(offset, payload);
    // In front of the first block of the class at least as large: the
    // first of all where all have one size.
    uint32_t sizeClass = ClassOf(payload);
    uint32_t before = 0;
    uint32_t link = iClasses[sizeClass];
    while (sizeClass >= EXACT_CLASSES && link != 0 && PayloadOf(link - 1) < payload) {
        before = link;
        link = NextOf(link - 1);
    }
    SetNext(offset, link);
    SetLink(sizeClass, before, offset + 1);
    uint32_t behind = offset + HEAD_SIZE + payload;
    if (behind < HEAD_SIZE + iSize)
        SetWord(behind, 1, Word(behind, 1) | FRONT_FREE);
    iClassMap[sizeClass / 64] |= uint64_t{1} << (sizeClass % 64);
    iClassMapWords |= uint64_t{1} << (sizeClass / 64);
    iFreeBytes += payload;
}

inline bool TOM_VarMemory::RemoveFree(uint32_t offset)
{
    uint32_t payload = PayloadOf(offset);
    uint32_t sizeClass = ClassOf(payload);
    uint32_t before = 0;
    uint32_t link = iClasses[sizeClass];
    // The class is in size order: the walk ends at the first larger block.
    while (link != 0 && link != offset + 1 && PayloadOf(link - 1) <= payload) {
        before = link;
        link = NextOf(link - 1);
    }
    if (link != offset + 1)
        return false;
    Unlink(sizeClass, before, offset);
    return true;
}

inline void TOM_VarMemory::Unlink(uint32_t sizeClass, uint32_t before, uint32_t offset)
{
    uint32_t next = NextOf(offset);
    SetLink(sizeClass, before, next);
    // Marks cleared by masks: whether the class (and its word) is left
    // empty is a toss-up for the predictor.
    const auto emptied = static_cast<uint64_t>(before == 0 && next == 0);
    uint64_t& bits = iClassMap[sizeClass / 64];
    bits &= ~(emptied << (sizeClass % 64));
    iClassMapWords &= ~(static_cast<uint64_t>(bits == 0) << (sizeClass / 64));
    iFreeBytes -= PayloadOf(offset);
}

inline uint32_t TOM_VarMemory::FreeBlockInFront(uint32_t offset) const
{
    if (offset < HEAD_SIZE)
        return 0;
    // The word in front of the head: the end mark, or the payload 0 of a
    // free block that is a head alone.
    uint32_t mark = Word(offset - 4, 0);
    uint32_t front = mark == 0 ? offset - HEAD_SIZE : mark - 1;
    return front <= offset - HEAD_SIZE ? front + 1 : 0;
}

inline bool TOM_VarMemory::FindInUse(void* block, uint32_t& offset) const
{
    // Below the first payload the difference wraps round to a large number.
    uintptr_t head = reinterpret_cast<uintptr_t>(block) - reinterpret_cast<uintptr_t>(iArea) - HEAD_SIZE;
    if (!iArea || head > iSize || head % 4 != 0)
        return false;
    offset = static_cast<uint32_t>(head);
    return Word(offset, 0) == iOwnerTag && PayloadOf(offset) <= iSize - offset;
}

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
    iFreeBytes = 0;
    std::memset(iClasses, 0, sizeof iClasses);
    std::memset(iClassMap, 0, sizeof iClassMap);
    iClassMapWords = 0;
    if (!area)
        return previous;
    // The owner sizes the area for at least a head and a word.
    if (size < 16)
        KO_ASSERT(0, ERR_AREA_TOO_SMALL);
    iArea = static_cast<uint8_t*>(area);
    iSize = (size & ~uint32_t{3}) - HEAD_SIZE;
    AddFree(0, iSize);
    return previous;
}

void* TOM_VarMemory::Alloc(uint32_t size)
{
    auto guard = Guard();
    if (size > iSize)
        return nullptr;
    uint32_t n = (size + 3) & ~uint32_t{3};
    // The first block large enough in n's own class; else the first block
    // of the next class that has any, which all are larger (note 2).
    uint32_t sizeClass = ClassOf(n);
    uint32_t before = 0; // link of the block in front of the one taken; 0 = the class head
    uint32_t link = iClasses[sizeClass];
    while (link != 0 && PayloadOf(link - 1) < n) {
        before = link;
        link = NextOf(link - 1);
    }
    if (link == 0) {
        sizeClass = NextClass(sizeClass);
        if (sizeClass == CLASS_COUNT)
            return nullptr;
        before = 0;
        link = iClasses[sizeClass];
    }
    uint32_t offset = link - 1;
    uint32_t payload = PayloadOf(offset);
    if (payload < n + MIN_SPLIT_REST) {
        Unlink(sizeClass, before, offset);
        uint32_t behind = offset + HEAD_SIZE + payload;
        if (behind < HEAD_SIZE + iSize)
            SetWord(behind, 1, Word(behind, 1) & ~FRONT_FREE);
    } else {
        uint32_t rest = offset + HEAD_SIZE + n;
        uint32_t restPayload = payload - n - HEAD_SIZE;
        if (ClassOf(restPayload) == sizeClass &&
            (before == 0 || PayloadOf(before - 1) <= restPayload)) {
            // The rest takes the taken block's place, which keeps the
            // class in order.
            SetFreeSize(rest, restPayload);
            SetNext(rest, NextOf(offset));
            SetLink(sizeClass, before, rest + 1);
            iFreeBytes -= n + HEAD_SIZE;
        } else {
            Unlink(sizeClass, before, offset);
            AddFree(rest, restPayload);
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
    uint32_t merged = PayloadOf(offset);
    uint32_t end = offset + HEAD_SIZE + merged;
    if (end < HEAD_SIZE + iSize && Word(end, 0) != iOwnerTag && RemoveFree(end))
        merged += HEAD_SIZE + PayloadOf(end);
    uint32_t front = FrontIsFree(offset) ? FreeBlockInFront(offset) : 0;
    if (front != 0 && RemoveFree(front - 1)) {
        // The returned head now lies inside the free block in front: it
        // must no longer read as a block in use (note 1).
        SetNext(offset, 0);
        offset = front - 1;
        merged += HEAD_SIZE + PayloadOf(offset);
    }
    AddFree(offset, merged);
}

uint32_t TOM_VarMemory::GetUsedBytes() const
{
    auto guard = Guard();
    return iSize - iFreeBytes;
}

// Notes
// 1. A returned pointer must lie in the area before its head is read, so a
//    pointer of another memory (or of none) stops the process without
//    touching memory this one does not own. Word 0 of a free block is its
//    link mixed with the complement of the owner tag: a link can then never
//    read as the tag, so a block freed twice is caught as well. A head that
//    went into a merged free block is overwritten for the same reason.
// 2. Every class list stays in ascending order of payload size, and every
//    block of a class is smaller than every block of the classes above it,
//    so Alloc always takes the smallest block that fits. A freed block goes
//    in front of the first block of its class at least as large; the rest of
//    a split block keeps the taken block's place where that keeps the order,
//    else it goes in like a freed block.
// 3. Each free block of 4 payload bytes or more carries its offset + 1 in
//    its last word, the end mark; a free head alone shows its payload 0
//    there instead. The block behind a free block is always in use (free
//    neighbours are merged), and bit 0 of its word 1 is set. So Free finds
//    the free block in front of the returned one without a walk, and reads
//    the word in front of the head only when it belongs to a free block:
//    the bytes of a block in use are the caller's, may hold anything and
//    may be written by another task at the same time. The block found must
//    still stand in its class list (RemoveFree) before it is merged.
