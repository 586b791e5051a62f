// NL_FixPool and NL_FixList: the lists of the link handlers. Every element
// and every list head is a block of a fixed pool (TOM_FixMemoryBase) that
// the owner sizes by element count; nothing grows. A pool may serve several
// lists. Alloc answers null when the pool has no free block, so that the
// caller decides what a full list means.
#ifndef NL_FIX_LIST_H
#define NL_FIX_LIST_H

#include <cstdint>
#include <memory>
#include <new>

#include "Sys_Assert.h"
#include "TOM_FixMemoryBase.h"

template <class T>
class NL_FixPool
{
public:
    struct Node
    {
        Node* prev = nullptr;
        Node* next = nullptr;
        T value{};
    };

    // The block size keeps every node 8-byte aligned: the area starts 4 bytes
    // past an 8-byte boundary (behind the first block header) and the stride
    // is a multiple of 8.
    static constexpr uint32_t BLOCK_SIZE =
        static_cast<uint32_t>((sizeof(Node) + TOM_FixMemoryBase::HEADER_SIZE + 7) / 8 * 8 -
                              TOM_FixMemoryBase::HEADER_SIZE);

    NL_FixPool(uint32_t elementCount, uint32_t poolId)
        : iArea(new uint64_t[(elementCount * (BLOCK_SIZE + TOM_FixMemoryBase::HEADER_SIZE)) / 8 + 2]),
          iPool(reinterpret_cast<uint8_t*>(iArea.get()) + 4,
                elementCount * (BLOCK_SIZE + TOM_FixMemoryBase::HEADER_SIZE), BLOCK_SIZE, poolId)
    {
    }
    NL_FixPool(const NL_FixPool&) = delete;
    NL_FixPool& operator=(const NL_FixPool&) = delete;

    // A new node with a value-initialised T; null when the pool is exhausted.
    Node* Alloc()
    {
        if (iPool.GetFreeCount() == 0)
            return nullptr;
        return new (iPool.Alloc()) Node{};
    }
    void Free(Node* node)
    {
        node->~Node();
        iPool.Free(node);
    }
    uint32_t ElementCount() const { return iPool.GetBlockCount(); }
    uint32_t FreeCount() const { return iPool.GetFreeCount(); }

private:
    std::unique_ptr<uint64_t[]> iArea;
    TOM_FixMemoryBase iPool;
};

// A circular list whose head is a block of its pool.
template <class T>
class NL_FixList
{
public:
    using Node = typename NL_FixPool<T>::Node;

    explicit NL_FixList(NL_FixPool<T>& pool) : iPool(pool), iHead(pool.Alloc())
    {
        // A pool is sized for its list heads.
        KO_ASSERT(iHead != nullptr, TOM_FixMemoryBase::ERR_EXHAUSTED);
        iHead->prev = iHead->next = iHead;
    }
    ~NL_FixList()
    {
        Clear();
        iPool.Free(iHead);
    }
    NL_FixList(const NL_FixList&) = delete;
    NL_FixList& operator=(const NL_FixList&) = delete;

    bool Empty() const { return iHead->next == iHead; }
    uint32_t Size() const { return iSize; }
    Node* First() const { return Empty() ? nullptr : iHead->next; }
    // The node after `node`, null at the end.
    Node* Next(Node* node) const { return node->next == iHead ? nullptr : node->next; }

    // A new node at the end; null when the pool is exhausted.
    Node* Append()
    {
        Node* node = iPool.Alloc();
        if (!node)
            return nullptr;
        node->prev = iHead->prev;
        node->next = iHead;
        iHead->prev->next = node;
        iHead->prev = node;
        ++iSize;
        return node;
    }
    // Unlinks and frees `node`; returns the node that followed it (null at the end).
    Node* Remove(Node* node)
    {
        Node* after = Next(node);
        node->prev->next = node->next;
        node->next->prev = node->prev;
        --iSize;
        iPool.Free(node);
        return after;
    }
    void Clear()
    {
        while (!Empty())
            Remove(iHead->next);
    }

private:
    NL_FixPool<T>& iPool;
    Node* iHead;
    uint32_t iSize = 0;
};

#endif
