// A link's queue of orders.
#include "KK_OrderQueue.h"

#include <new>

#include "KK_OrderBase.h"

KK_OrderQueue& KK_OrderQueue::operator=(KK_OrderQueue&& other) noexcept
{
    if (this == &other)
        return *this;
    // The own orders and cells go back to the own pool, so this must come before iPool_p is
    // overwritten. The move constructor also passes here, with an empty queue.
    Clear();
    iPool_p = other.iPool_p;
    iHead_p = other.iHead_p;
    iTail_p = other.iTail_p;
    iCursor_p = other.iCursor_p;
    iCount = other.iCount;
    other.iHead_p = other.iTail_p = other.iCursor_p = nullptr;
    other.iCount = 0;
    return *this;
}

bool KK_OrderQueue::Append(KK_OrderBase* order)
{
    // The free count is asked first so that the placement new below gets a real block. A cursor
    // already past the end stays null, so an appended order is only met after ResetCursor.
    if (!iPool_p || iPool_p->GetFreeCount() == 0)
        return false;
    auto* cell = ::new (iPool_p->Alloc()) KK_OrderCell{nullptr, iTail_p, order};
    (iTail_p ? iTail_p->next : iHead_p) = cell;
    iTail_p = cell;
    ++iCount;
    return true;
}

KK_OrderBase* KK_OrderQueue::Find(uint16_t orderId) const
{
    for (const KK_OrderCell* cell = iHead_p; cell; cell = cell->next)
        if (cell->order->GetId() == orderId)
            return cell->order;
    return nullptr;
}

bool KK_OrderQueue::Remove(uint16_t orderId)
{
    KK_OrderCell* cell = iHead_p;
    while (cell && cell->order->GetId() != orderId)
        cell = cell->next;
    if (!cell)
        return false;
    RemoveCell(cell);
    return true;
}

void KK_OrderQueue::RemoveAtCursor()
{
    if (iCursor_p)
        RemoveCell(iCursor_p);
}

void KK_OrderQueue::RemoveCell(KK_OrderCell* cell)
{
    delete cell->order;
    // The cursor steps on while cell->next can still be read. With A, B, C and the cursor at B,
    // removing B leaves it at C; removing C then makes it null and B's former neighbour A both
    // head and tail.
    if (iCursor_p == cell)
        iCursor_p = cell->next;
    (cell->prev ? cell->prev->next : iHead_p) = cell->next;
    (cell->next ? cell->next->prev : iTail_p) = cell->prev;
    iPool_p->Free(cell);
    --iCount;
}

void KK_OrderQueue::Clear()
{
    while (KK_OrderCell* cell = iHead_p) {
        iHead_p = cell->next;
        delete cell->order;
        iPool_p->Free(cell);
    }
    iTail_p = iCursor_p = nullptr;
    iCount = 0;
}
