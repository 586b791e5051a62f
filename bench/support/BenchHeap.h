// The allocator's bytes in use (every arena, its own mappings included):
// what the memory benchmarks count as heap kept.
#ifndef BENCH_HEAP_H
#define BENCH_HEAP_H

#include <malloc.h>

inline double BenchHeapInUse()
{
    const struct mallinfo2 heap = mallinfo2();
    return static_cast<double>(heap.uordblks + heap.hblkhd);
}

#endif
