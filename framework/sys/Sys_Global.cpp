// The per-process global-data hook.
#include "Sys_Global.h"

#include <mutex>

#include "Sys.h"
#include "Sys_Program.h"

// The default of programs without a set-up of their own.
__attribute__((weak)) KoGlobalDataHook gKoGlobalDataHook = nullptr;

bool InitGlobalData()
{
    if (!KoIsRilk())
        return false;
    static std::once_flag once;
    std::call_once(once, [] {
        Sys::Crc32BuildTable();
        if (gKoGlobalDataHook)
            gKoGlobalDataHook();
    });
    return true;
}
