// What the group's sources share: a guard of a lock that may not exist
// (the server lock of a group without server, the source lock of a group
// class without source), and the arrays of a data change.
#ifndef FTB_OPCGROUPBASE_INTERNAL_H
#define FTB_OPCGROUPBASE_INTERNAL_H

#include <mutex>
#include <vector>

#include "FTB_OPCGroupBase.h"

class OptionalGuard
{
public:
    explicit OptionalGuard(std::recursive_mutex* lock_p) : iLock_p(lock_p)
    {
        if (iLock_p != nullptr)
            iLock_p->lock();
    }
    ~OptionalGuard() { Unlock(); }
    // Lets the lock go before the guard's end (a call out of the group).
    void Unlock()
    {
        if (iLock_p != nullptr)
            iLock_p->unlock();
        iLock_p = nullptr;
    }
    OptionalGuard(const OptionalGuard&) = delete;
    OptionalGuard& operator=(const OptionalGuard&) = delete;

private:
    std::recursive_mutex* iLock_p;
};

// Whether a list that holds `used` entries keeps room for `room`: lists
// that one large round grew (the first report of a group of many thousand
// items) give their room back once the rounds are small again, so that a
// group does not keep its largest round for its whole life.
inline bool FTB_KeepsRoom(size_t room, size_t used)
{
    constexpr size_t kAlwaysKept = 1024;
    return room <= kAlwaysKept || room <= 4 * used;
}

// Empties `list`, keeping its room when FTB_KeepsRoom does for `used`;
// the bytes given back.
template <class T>
size_t FTB_EmptyList(std::vector<T>& list, size_t used)
{
    if (FTB_KeepsRoom(list.capacity(), used)) {
        list.clear();
        return 0;
    }
    const size_t bytes = list.capacity() * sizeof(T);
    std::vector<T>().swap(list);
    return bytes;
}

// The arrays of one data change, in the form IOPCDataCallback takes them.
// Cleared, they keep their room for the next one unless it is far larger
// than the change just sent needed (FTB_KeepsRoom).
struct OPCGroupBase::Pending
{
    Pending() = default;
    ~Pending() { Clear(); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    // The value in the requested type (FTB_OPCGroupIO.cpp).
    void Add(OPCHANDLE client, WORD quality, const FILETIME& time, const VARIANT& value,
             VARTYPE type);
    DWORD Count() const { return static_cast<DWORD>(clients.size()); }
    void Reserve(size_t count)
    {
        clients.reserve(count);
        qualities.reserve(count);
        times.reserve(count);
        values.reserve(count);
        errors.reserve(count);
    }
    // The bytes of room given back.
    size_t Clear()
    {
        for (VARIANT& value : values)
            VariantClear(&value);
        const size_t used = clients.size();
        return FTB_EmptyList(clients, used) + FTB_EmptyList(qualities, used) +
               FTB_EmptyList(times, used) + FTB_EmptyList(values, used) +
               FTB_EmptyList(errors, used);
    }

    std::vector<OPCHANDLE> clients;
    std::vector<WORD> qualities;
    std::vector<FILETIME> times;
    std::vector<VARIANT> values;
    std::vector<HRESULT> errors;
};

#endif
