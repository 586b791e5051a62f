// COM task memory: blocks handed across interfaces (out-arrays and strings)
// belong to the receiver, which frees them with CoTaskMemFree.
#ifndef OLE_MEMORY_H
#define OLE_MEMORY_H

#include "Ole_Types.h"

// A block of at least `size` bytes (a distinct block also for size 0), or
// null when memory is exhausted.
void* CoTaskMemAlloc(size_t size);
// Resizes a block (null: allocates); null when it fails, the old block stays.
void* CoTaskMemRealloc(void* block, size_t size);
// Frees a block; null is allowed.
void CoTaskMemFree(void* block);

#endif
