// KK_OrderQueue: one of a link's two queues of orders, in insertion order,
// with a count and a cursor (the next order to look at). Its cells come
// from the controller network's order-list pool; a queue without a pool
// takes nothing. The queue owns its orders: removing one deletes it.
// Moving a queue hands its orders over, so that every order has exactly one
// queue.
#ifndef KK_ORDER_QUEUE_H
#define KK_ORDER_QUEUE_H

#include <cstdint>

#include "TOM_FixMemoryBase.h"

class KK_OrderBase;

// A block of the order-list pool.
struct KK_OrderCell
{
    KK_OrderCell* next;
    KK_OrderCell* prev;
    KK_OrderBase* order;
};
constexpr uint32_t KK_ORDER_CELL_SIZE = sizeof(KK_OrderCell);

class KK_OrderQueue
{
public:
    KK_OrderQueue() = default;
    ~KK_OrderQueue() { Clear(); }
    KK_OrderQueue(const KK_OrderQueue&) = delete;
    KK_OrderQueue& operator=(const KK_OrderQueue&) = delete;
    KK_OrderQueue(KK_OrderQueue&& other) noexcept { *this = static_cast<KK_OrderQueue&&>(other); }
    // Deletes the own orders, then takes over the other queue's orders,
    // pool and cursor; the other queue is left empty.
    KK_OrderQueue& operator=(KK_OrderQueue&& other) noexcept;

    void SetPool(TOM_FixMemoryBase* pool) { iPool_p = pool; }
    TOM_FixMemoryBase* GetPool() const { return iPool_p; }

    // Appends the order; false, the order untouched, when there is no pool
    // or no free cell.
    bool Append(KK_OrderBase* order);
    // Deletes the first order with this id; false when there is none.
    bool Remove(uint16_t orderId);
    KK_OrderBase* Find(uint16_t orderId) const;
    // Deletes every order.
    void Clear();

    uint32_t GetCount() const { return iCount; }
    const KK_OrderCell* Head() const { return iHead_p; }
    const KK_OrderCell* GetCursor() const { return iCursor_p; }
    void ResetCursor() { iCursor_p = iHead_p; }
    // The order at the cursor (null at the end), the step past it, and the
    // deletion of it (the cursor moves on).
    KK_OrderBase* AtCursor() const { return iCursor_p ? iCursor_p->order : nullptr; }
    void Advance()
    {
        if (iCursor_p)
            iCursor_p = iCursor_p->next;
    }
    void RemoveAtCursor();

private:
    void RemoveCell(KK_OrderCell* cell);

    TOM_FixMemoryBase* iPool_p = nullptr;
    KK_OrderCell* iHead_p = nullptr;
    KK_OrderCell* iTail_p = nullptr;
    KK_OrderCell* iCursor_p = nullptr;
    uint32_t iCount = 0;
};

#endif
