// DTS_NodePool: the memory of the data-tree nodes. A loader makes tens of
// thousands of nodes at once and a reload frees them all; the pool hands
// out blocks of one size class from areas of fixed-size blocks
// (TOM_FixMemoryBase), which it adds as they fill up. A freed block is the
// next one handed out; the areas stay until the pool ends, so a reload
// finds the memory of the last load ready (its pages touched once, the
// free lists built) and the pool holds what the largest tree needed.
// DTS_TagBase takes its nodes' memory from the tree's pool (Tree()), so that
// every node, of whatever class, is made with new and destroyed with delete
// as before; a group's map of children takes its entries from the same pool
// (DTS_NodeAllocator).
//
// The pool has a lock of its own: nodes are made and destroyed under the
// data-tree lock, but also outside any tree (tests, a builder's scratch
// nodes). In an AddressSanitizer build a free block is poisoned, so that a
// use after delete is still reported.
#ifndef DTS_NODEPOOL_H
#define DTS_NODEPOOL_H

#include "TOM_FixMemoryBase.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class DTS_NodePool
{
public:
    // Requests above this size go to the heap directly.
    static constexpr size_t kLargestBlock = 1024;
    // Blocks of the first area of a class, doubled for each further area up
    // to kMostAreaBlocks.
    static constexpr uint32_t kFirstAreaBlocks = 64;
    static constexpr uint32_t kMostAreaBlocks = 4096;

    DTS_NodePool();
    ~DTS_NodePool();
    DTS_NodePool(const DTS_NodePool&) = delete;
    DTS_NodePool& operator=(const DTS_NodePool&) = delete;

    // The pool of the data tree, alive until the process ends.
    static DTS_NodePool& Tree();

    // Memory for an object of `size` bytes, aligned as operator new aligns;
    // throws std::bad_alloc as operator new does.
    void* Allocate(size_t size);
    // Gives back what Allocate(size) handed out, with the same size.
    void Free(void* block, size_t size);

    // Blocks handed out and not given back, and areas held, over all classes.
    size_t LiveBlocks() const;
    size_t AreaCount() const;

    // Holds the pool's lock for the thread that makes it, while it lives:
    // that thread's Allocate and Free in between take no lock of their own,
    // so a step that makes a node and its entry in the group's map locks
    // once. Other threads wait meanwhile, so it covers a few allocations
    // and nothing that waits. Holds of one thread may nest.
    class Hold
    {
    public:
        explicit Hold(DTS_NodePool& pool);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        DTS_NodePool& iPool;
        bool iLocked; // false when an outer Hold of this thread has the lock
    };

private:
    struct Area;
    struct SizeClass {
        std::vector<std::unique_ptr<Area>> areas;
        size_t current = 0; // the area tried first
    };
    static constexpr size_t kAlignment = 16;
    static constexpr size_t kClassCount = (kLargestBlock + TOM_FixMemoryBase::HEADER_SIZE +
                                           kAlignment - 1) / kAlignment + 1;

    // The class of a request: its size with the block header, in steps of
    // kAlignment.
    static size_t ClassOf(size_t size);
    // The pool's lock, or none when this thread's Hold has it.
    std::unique_lock<std::mutex> LockUnlessHeld() const;

    mutable std::mutex iLock;
    SizeClass iClasses[kClassCount];
    size_t iLiveBlocks = 0;
};

// The allocator of the containers of the tree's nodes: their entries come
// from the tree's pool.
template <class T>
struct DTS_NodeAllocator {
    using value_type = T;
    DTS_NodeAllocator() noexcept = default;
    template <class U>
    DTS_NodeAllocator(const DTS_NodeAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t count)
    {
        static_assert(alignof(T) <= 16, "the pool aligns blocks to 16 bytes");
        return static_cast<T*>(DTS_NodePool::Tree().Allocate(count * sizeof(T)));
    }
    void deallocate(T* block, size_t count) noexcept
    {
        DTS_NodePool::Tree().Free(block, count * sizeof(T));
    }
    friend bool operator==(const DTS_NodeAllocator&, const DTS_NodeAllocator&) { return true; }
};

#endif
