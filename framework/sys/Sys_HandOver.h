// A hand-over from one thread to another through a queue that
// ThreadSanitizer cannot see into: Qt's posted events and queued calls. Qt
// is not built with it, and its locks are futexes of its own, so the
// ordering that the queue gives (everything the poster did before the post
// happens before the receiver handles it) is invisible, and the handler's
// first look at the posted data reads as a race. The poster calls
// Sys_HandOverPost before it posts, the receiver Sys_HandOverTake before it
// touches what was posted (or deletes it unhandled), both with the same
// queue address. Outside a ThreadSanitizer build both are empty.
#ifndef SYS_HANDOVER_H
#define SYS_HANDOVER_H

#include "Sys_Sanitizer.h"

#if SYS_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

inline void Sys_HandOverPost([[maybe_unused]] const void* queue)
{
#if SYS_THREAD_SANITIZER
    __tsan_release(const_cast<void*>(queue));
#endif
}

inline void Sys_HandOverTake([[maybe_unused]] const void* queue)
{
#if SYS_THREAD_SANITIZER
    __tsan_acquire(const_cast<void*>(queue));
#endif
}

#endif
