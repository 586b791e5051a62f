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

// The arrays of one data change, in the form IOPCDataCallback takes them.
// Cleared, they keep their room for the next one.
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
    void Clear()
    {
        for (VARIANT& value : values)
            VariantClear(&value);
        clients.clear();
        qualities.clear();
        times.clear();
        values.clear();
        errors.clear();
    }

    std::vector<OPCHANDLE> clients;
    std::vector<WORD> qualities;
    std::vector<FILETIME> times;
    std::vector<VARIANT> values;
    std::vector<HRESULT> errors;
};

#endif
