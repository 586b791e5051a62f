// The table-size rule of the hash indexes.
#include "TOM_HashSize.h"

#include "Sys_Global.h"

KO_INIT_GLOBAL_DATA

namespace {

constexpr uint32_t kSmallTable = 43;
constexpr uint32_t kSmallCount = 35;

// An odd n >= 3 without a divisor up to its square root: the same numbers as
// "no divisor from 2 below n / 2" for the candidates taken here.
bool IsPrime(uint64_t n)
{
    for (uint64_t d = 3; d * d <= n; d += 2) {
        if (n % d == 0)
            return false;
    }
    return n >= 3;
}

} // namespace

uint32_t TOM_HashSize(uint32_t count)
{
    if (count < kSmallCount)
        return kSmallTable;
    uint64_t n = uint64_t{count} * 12 / 10;
    while (n % 4 != 3 || !IsPrime(n))
        ++n;
    return static_cast<uint32_t>(n);
}
