// Global memory blocks over malloc/realloc, and the block builder.
#include "WB_SharedMem.h"

#include <cstdlib>
#include <cstring>

#include "Sys_Assert.h"
#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

struct WB_GlobalBlock
{
    void* data = nullptr; // never null: an empty block still has an address
    size_t size = 0;
    uint32_t locks = 0;
};

WB_HGLOBAL WB_GlobalAlloc(uint32_t, size_t size)
{
    void* data = malloc(size > 0 ? size : 1);
    if (data == nullptr)
        return nullptr;
    auto* block = new WB_GlobalBlock;
    block->data = data;
    block->size = size;
    return block;
}

WB_HGLOBAL WB_GlobalReAlloc(WB_HGLOBAL block, size_t size, uint32_t)
{
    if (block == nullptr)
        return nullptr;
    void* data = realloc(block->data, size > 0 ? size : 1);
    if (data == nullptr)
        return nullptr;
    block->data = data;
    block->size = size;
    return block;
}

void* WB_GlobalLock(WB_HGLOBAL block)
{
    if (block == nullptr)
        return nullptr;
    ++block->locks;
    return block->data;
}

bool WB_GlobalUnlock(WB_HGLOBAL block)
{
    if (block == nullptr || block->locks == 0)
        return false;
    return --block->locks > 0;
}

size_t WB_GlobalSize(WB_HGLOBAL block)
{
    return block ? block->size : 0;
}

WB_HGLOBAL WB_GlobalFree(WB_HGLOBAL block)
{
    if (block != nullptr) {
        free(block->data);
        delete block;
    }
    return nullptr;
}

WB_SharedMem::~WB_SharedMem()
{
    // A block that was never detached belongs to nobody else: free it.
    if (iGlobal != nullptr) {
        WB_GlobalUnlock(iGlobal);
        WB_GlobalFree(iGlobal);
    }
}

void* WB_SharedMem::Alloc(size_t size)
{
    // One block per object.
    KO_ASSERT(iGlobal == 0, kErrHasBlock);
    iGlobal = WB_GlobalAlloc(WB_GMEM_MOVEABLE | WB_GMEM_DDESHARE, size);
    if (iGlobal == nullptr)
        return nullptr;
    iBase_p = static_cast<uint8_t*>(WB_GlobalLock(iGlobal));
    iCapacity = size;
    iPosition = 0;
    return iBase_p;
}

void* WB_SharedMem::Realloc(size_t size)
{
    // Only a block that exists can change its size.
    KO_ASSERT(iGlobal != 0, kErrNoBlock);
    if (size == iCapacity)
        return iBase_p;
    WB_GlobalUnlock(iGlobal);
    bool resized = WB_GlobalReAlloc(iGlobal, size, WB_GMEM_MOVEABLE | WB_GMEM_DDESHARE) != nullptr;
    // On failure the old block stays as it was: lock it again.
    iBase_p = static_cast<uint8_t*>(WB_GlobalLock(iGlobal));
    if (!resized)
        return nullptr;
    iCapacity = size;
    return iBase_p;
}

bool WB_SharedMem::Reserve(size_t size)
{
    if (iGlobal == nullptr) {
        Alloc(size);
        // A first block that cannot be had is an orderly stop.
        KO_ASSERT(iBase_p, kErrNoAddress);
        return true;
    }
    if (size <= iCapacity)
        return true;
    return Realloc(size) != nullptr;
}

bool WB_SharedMem::Write(const void* data_p, size_t size)
{
    size_t end = iPosition + size;
    if (end < size || !Reserve(end))
        return false;
    if (size > 0)
        memcpy(iBase_p + iPosition, data_p, size);
    iPosition = end;
    return true;
}

bool WB_SharedMem::Seek(size_t position, int options)
{
    // Positions count from the start only.
    KO_ASSERT(options == BEGIN, kErrSeekOption);
    if (position > iCapacity && !Reserve(position))
        return false;
    iPosition = position;
    return true;
}

WB_HGLOBAL WB_SharedMem::Detach()
{
    // Only a block that exists can be handed over.
    KO_ASSERT(iGlobal != 0, kErrNoBlock);
    WB_HGLOBAL block = iGlobal;
    iGlobal = nullptr;
    iBase_p = nullptr;
    iCapacity = 0;
    iPosition = 0;
    return block;
}
