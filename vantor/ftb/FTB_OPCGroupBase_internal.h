// What the group's sources share: a guard of a lock that may not exist
// (the server lock of a group without server, the source lock of a group
// class without source).
#ifndef FTB_OPCGROUPBASE_INTERNAL_H
#define FTB_OPCGROUPBASE_INTERNAL_H

#include <mutex>

class OptionalGuard
{
public:
    explicit OptionalGuard(std::recursive_mutex* lock_p) : iLock_p(lock_p)
    {
        if (iLock_p != nullptr)
            iLock_p->lock();
    }
    ~OptionalGuard()
    {
        if (iLock_p != nullptr)
            iLock_p->unlock();
    }
    OptionalGuard(const OptionalGuard&) = delete;
    OptionalGuard& operator=(const OptionalGuard&) = delete;

private:
    std::recursive_mutex* iLock_p;
};

#endif
