// Out-arrays of the OPC interfaces: task memory that the client frees,
// zero-filled, so that a slot the server leaves alone reads as 0.
#ifndef FTB_TASKARRAY_H
#define FTB_TASKARRAY_H

#include <algorithm>
#include <cstring>

#include "wb/ole/Ole.h"

// Zero-filled task memory for `count` elements of T (a distinct block also
// for 0); null when it fails.
template <class T>
T* FTB_AllocArray(DWORD count)
{
    size_t bytes = sizeof(T) * std::max<size_t>(count, 1);
    void* block = CoTaskMemAlloc(bytes);
    if (block != nullptr)
        std::memset(block, 0, bytes);
    return static_cast<T*>(block);
}

// Frees an out-array and clears the client's pointer to it.
template <class T>
void FTB_FreeArray(T** array)
{
    CoTaskMemFree(*array);
    *array = nullptr;
}

#endif
