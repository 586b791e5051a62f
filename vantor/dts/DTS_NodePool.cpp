// The memory of the data-tree nodes.
#include "DTS_NodePool.h"

#include "Sys_Assert.h"
#include "Sys_Global.h"
#include "Sys_Sanitizer.h"

#include <algorithm>
#include <new>

#if SYS_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#define DTS_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define DTS_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define DTS_POISON(address, size) ((void)(address), (void)(size))
#define DTS_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

KO_INIT_GLOBAL_DATA

namespace {

constexpr int kPoolAssertError = 0x6666;

// The pool whose lock this thread holds through a Hold, or null.
thread_local const DTS_NodePool* tHeldPool = nullptr;

} // namespace

// One area: memory from the heap and the block pool laid over it. The pool
// gets the memory from its (kAlignment - HEADER_SIZE)-th byte on, so that,
// with a stride of a multiple of kAlignment, every block that follows a
// header starts on a kAlignment boundary (note 1).
struct DTS_NodePool::Area {
    Area(size_t stride, uint32_t blocks)
        : bytes(stride * blocks),
          memory(static_cast<uint8_t*>(::operator new(bytes))),
          pool(memory + kAlignment - TOM_FixMemoryBase::HEADER_SIZE,
               static_cast<uint32_t>(bytes - (kAlignment - TOM_FixMemoryBase::HEADER_SIZE)),
               static_cast<uint32_t>(stride - TOM_FixMemoryBase::HEADER_SIZE), kPoolId)
    {
        // The headers stay readable: the block pool keeps its list in them.
        for (uint32_t i = 0; i < pool.GetBlockCount(); ++i) {
            DTS_POISON(memory + kAlignment + i * stride, pool.GetBlockSize());
        }
    }
    ~Area()
    {
        DTS_UNPOISON(memory, bytes);
        ::operator delete(memory);
    }
    Area(const Area&) = delete;
    Area& operator=(const Area&) = delete;

    bool Holds(const void* block) const
    {
        const auto* address = static_cast<const uint8_t*>(block);
        return address >= memory && address < memory + bytes;
    }

    static constexpr uint32_t kPoolId = 0xD75;
    const size_t bytes;
    uint8_t* const memory;
    TOM_FixMemoryBase pool;
};

DTS_NodePool::DTS_NodePool() = default;

DTS_NodePool::~DTS_NodePool()
{
    // Every node is gone before its pool.
    KO_ASSERT_AS(iLiveBlocks == 0, "iLiveBlocks == 0", kPoolAssertError);
}

DTS_NodePool& DTS_NodePool::Tree()
{
    // Never destroyed: nodes of static trees may outlive any other static.
    static DTS_NodePool* const pool = new DTS_NodePool;
    return *pool;
}

// ClassOf and LockUnlessHeld run on every Allocate and Free: defined inline,
// as a position-independent build calls a member function defined in the
// source out of line.
inline size_t DTS_NodePool::ClassOf(size_t size)
{
    return (std::max<size_t>(size, 1) + TOM_FixMemoryBase::HEADER_SIZE + kAlignment - 1) /
           kAlignment;
}

inline std::unique_lock<std::mutex> DTS_NodePool::LockUnlessHeld() const
{
    return tHeldPool == this ? std::unique_lock<std::mutex>()
                             : std::unique_lock<std::mutex>(iLock);
}

void* DTS_NodePool::Allocate(size_t size)
{
    if (size > kLargestBlock) {
        return ::operator new(size);
    }
    const size_t sizeClass = ClassOf(size);
    const std::unique_lock<std::mutex> hold = LockUnlessHeld();
    SizeClass& entry = iClasses[sizeClass];
    if (entry.current >= entry.areas.size() ||
        entry.areas[entry.current]->pool.GetFreeCount() == 0) {
        const auto withRoom = std::find_if(
            entry.areas.begin(), entry.areas.end(),
            [](const std::unique_ptr<Area>& area) { return area->pool.GetFreeCount() != 0; });
        if (withRoom == entry.areas.end()) {
            const size_t shift = std::min<size_t>(entry.areas.size(), 6);
            const uint32_t blocks = std::min(kFirstAreaBlocks << shift, kMostAreaBlocks);
            entry.areas.push_back(std::make_unique<Area>(sizeClass * kAlignment, blocks));
            entry.current = entry.areas.size() - 1;
        } else {
            entry.current = static_cast<size_t>(withRoom - entry.areas.begin());
        }
    }
    Area& area = *entry.areas[entry.current];
    // Alloc reads and writes the header word in front of the block.
    void* block = area.pool.Alloc();
    DTS_UNPOISON(block, size);
    ++iLiveBlocks;
    return block;
}

void DTS_NodePool::Free(void* block, size_t size)
{
    if (block == nullptr) {
        return;
    }
    if (size > kLargestBlock) {
        ::operator delete(block);
        return;
    }
    const std::unique_lock<std::mutex> hold = LockUnlessHeld();
    SizeClass& entry = iClasses[ClassOf(size)];
    size_t index = entry.current;
    if (index >= entry.areas.size() || !entry.areas[index]->Holds(block)) {
        const auto holder =
            std::find_if(entry.areas.begin(), entry.areas.end(),
                         [block](const std::unique_ptr<Area>& area) { return area->Holds(block); });
        // Only a block of this class comes back.
        KO_ASSERT(holder != entry.areas.end(), TOM_FixMemoryBase::ERR_FOREIGN_BLOCK);
        index = static_cast<size_t>(holder - entry.areas.begin());
    }
    // The pool's own checks catch a block given back twice.
    entry.areas[index]->pool.Free(block);
    DTS_POISON(block, size);
    --iLiveBlocks;
    entry.current = index;
}

size_t DTS_NodePool::LiveBlocks() const
{
    const std::unique_lock<std::mutex> hold = LockUnlessHeld();
    return iLiveBlocks;
}

size_t DTS_NodePool::AreaCount() const
{
    const std::unique_lock<std::mutex> hold = LockUnlessHeld();
    size_t count = 0;
    for (const SizeClass& entry : iClasses) {
        count += entry.areas.size();
    }
    return count;
}

DTS_NodePool::Hold::Hold(DTS_NodePool& pool) : iPool(pool), iLocked(tHeldPool != &pool)
{
    if (iLocked) {
        // A thread holds one pool at a time: two could be locked in either order.
        KO_ASSERT(tHeldPool == nullptr, kPoolAssertError);
        iPool.iLock.lock();
        tHeldPool = &iPool;
    }
}

DTS_NodePool::Hold::~Hold()
{
    if (iLocked) {
        tHeldPool = nullptr;
        iPool.iLock.unlock();
    }
}

// Notes
// 1. The area is laid out as [pad][header block][header block]...: the
//    block pool's first header sits at the (kAlignment - HEADER_SIZE)-th
//    byte, its first block at byte kAlignment, and each stride (the size
//    class, a multiple of kAlignment) keeps the blocks on that boundary.
//    The last stride of the area loses kAlignment - HEADER_SIZE bytes to the
//    pad, so an area holds one block fewer than the strides it spans.
