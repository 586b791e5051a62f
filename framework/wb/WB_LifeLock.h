// WB_LifeLock: a process's life lock, the definite sign that it still
// lives. The holder keeps an exclusive lock on the file NAME.life in the
// pipe folder, and the kernel drops it when the holder's process ends in any
// way (SIGKILL included); a process that is merely stopped or starved keeps
// it. Another process asks whether the name is held without taking the lock.
// See note 1 in WB_LifeLock.cpp.
#ifndef WB_LIFE_LOCK_H
#define WB_LIFE_LOCK_H

#include <string>

class WB_LifeLock
{
public:
    WB_LifeLock() = default;
    // Releases the lock when held.
    ~WB_LifeLock();
    WB_LifeLock(const WB_LifeLock&) = delete;
    WB_LifeLock& operator=(const WB_LifeLock&) = delete;

    // Takes the life lock `name` (a pipe name, as WB_PipePath takes it),
    // creating the pipe folder and the file NAME.life (mode 0600) when they
    // are missing. 0; EADDRINUSE when another holder has it; EINVAL or
    // ENAMETOOLONG for a name WB_PipePath refuses; EACCES (and a log line)
    // when the folder or the file is not the user's alone or the file is
    // not a regular one (a symbolic link included); else the system's error.
    // Held until Release, the destructor or the end of the process. The
    // object must not hold a lock already.
    int Take(const std::string& name);
    // Gives the lock up; nothing when none is held.
    void Release();
    bool Held() const { return iFd >= 0; }

    // Whether another holder has the life lock `name` now. It never takes
    // the lock, so a holder that takes it at this moment is not refused
    // because of the question. No file of that name: false. Any error:
    // true (note 2). The lock belongs to the open file, not to the process:
    // a second WB_LifeLock of the same process that holds `name` counts as
    // another holder too, so a test can hold a name in its own process.
    static bool HeldByOther(const std::string& name);

private:
    int iFd = -1;
};

#endif
