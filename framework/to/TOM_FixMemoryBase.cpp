// Fixed-size block pools over an owner-supplied area.
#include "TOM_FixMemoryBase.h"

#include "Sys_Assert.h"
#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

TOM_FixMemoryBase::TOM_FixMemoryBase(void* memory, uint32_t memorySize, uint32_t blockSize,
                                     uint32_t poolId)
    : iPoolId(poolId), iBlockSize(blockSize), iMemorySize(memorySize)
{
    if (memory)
        AssignNewMemory(memory, memorySize, blockSize, poolId);
}

void* TOM_FixMemoryBase::AssignNewMemory(void* memory, uint32_t memorySize, uint32_t blockSize,
                                         uint32_t poolId)
{
    void* previous = iMemory;
    iPoolId = poolId;
    iBlockCount = 0;
    iFreeCount = 0;
    iFreeList = 0;
    iMemorySize = 0;
    iMemory = nullptr;
    if (!memory)
        return previous;

    if (blockSize == 0)
        blockSize = 4;
    uint64_t size = memorySize & ~uint32_t{3};
    uint64_t rounded = (uint64_t{blockSize} + 3) & ~uint64_t{3};
    uint64_t stride = rounded + HEADER_SIZE;
    uint64_t count = size / stride;
    // The owner sizes the area for its pool; one block is no pool.
    if (count < 2)
        KO_ASSERT(0, ERR_AREA_TOO_SMALL);

    iMemory = static_cast<uint8_t*>(memory);
    iMemorySize = static_cast<uint32_t>(size);
    iBlockSize = static_cast<uint32_t>(rounded);
    iBlockCount = static_cast<uint32_t>(count);
    iFreeCount = iBlockCount;
    // Chain the blocks in address order; the last one ends the list.
    for (uint32_t i = 0; i < iBlockCount; ++i) {
        uint32_t next = (i + 1 < iBlockCount) ? i + 2 : 0;
        StoreHeader(i, EncodeLink(next));
    }
    iFreeList = 1;
    return previous;
}

void* TOM_FixMemoryBase::Alloc()
{
    if (iFreeList == 0) {
        if (!iMemory)
            return nullptr;
        // The owner sized the area for its peak load.
        KO_ASSERT(0, ERR_EXHAUSTED);
    }
    uint32_t index = iFreeList - 1;
    iFreeList = DecodeLink(LoadHeader(index));
    StoreHeader(index, iPoolId);
    --iFreeCount;
    return HeaderOf(index) + HEADER_SIZE;
}

void TOM_FixMemoryBase::Free(void* block)
{
    if (!block)
        KO_ASSERT(0, ERR_NULL_BLOCK);
    // Only a block handed out by this pool comes back (note 2).
    uintptr_t address = reinterpret_cast<uintptr_t>(block) - HEADER_SIZE;
    uintptr_t base = reinterpret_cast<uintptr_t>(iMemory);
    uintptr_t stride = GetStride();
    bool inArea = iMemory && address >= base && address < base + uintptr_t{iBlockCount} * stride &&
                  (address - base) % stride == 0;
    if (!inArea)
        KO_ASSERT(0, ERR_FOREIGN_BLOCK);
    uint32_t index = static_cast<uint32_t>((address - base) / stride);
    if (LoadHeader(index) != iPoolId)
        KO_ASSERT(0, ERR_FOREIGN_BLOCK);
    StoreHeader(index, EncodeLink(iFreeList));
    iFreeList = index + 1;
    ++iFreeCount;
}

// Notes
// 1. The header word of a handed-out block holds the pool id; that of a free
//    block holds the free-list link, so a block freed twice is caught by the
//    header check. The link is a block number (index + 1, 0 ending the list)
//    rather than an address, as the header has 32 bits; it is stored XOR-ed
//    with the complement of the pool id, so a link can never read as the
//    pool id (a plain small number would, for small pool ids, and a double
//    free would then corrupt the free list instead of stopping).
// 2. Before its header is read, a freed address must lie on a block of this
//    pool's area: an address of another pool or of no pool at all is caught
//    without reading memory the pool does not own.
