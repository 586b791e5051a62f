// TOM_HashSize: the table-size rule of rilk's hash indexes (the data
// dictionary's and the controller control object's).
#ifndef TOM_HASH_SIZE_H
#define TOM_HASH_SIZE_H

#include <cstdint>

// 43 below 35 entries; else the first prime of the form 4k + 3 from
// count * 12 / 10 upwards.
uint32_t TOM_HashSize(uint32_t count);

#endif
