// Linked with sys_rilk: the program is rilk already while static objects are
// constructed, and its global-data hook runs there.
#include <cstdio>

#include "Sys.h"
#include "Sys_Global.h"
#include "Sys_Program.h"

namespace {
const bool gRilkAtStaticInit = KoIsRilk();
const bool gGlobalDataAtStaticInit = InitGlobalData();
} // namespace

int main()
{
    const char abc[] = "abc";
    bool crcOk = Sys::Crc32Update(abc, 3, 0) == 0x352441C2u;
    if (!gRilkAtStaticInit || !gGlobalDataAtStaticInit || !KoIsRilk() || !crcOk) {
        std::printf("rilk variant: static %d, global data %d, now %d, crc %d\n", gRilkAtStaticInit,
                    gGlobalDataAtStaticInit, KoIsRilk(), crcOk);
        return 1;
    }
    return 0;
}
