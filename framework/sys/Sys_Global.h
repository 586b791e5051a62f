// The per-process global-data hook. Every source unit calls InitGlobalData
// during its static initialisation (KO_INIT_GLOBAL_DATA below) and keeps the
// result in a flag of its own that nothing reads.
#ifndef SYS_GLOBAL_H
#define SYS_GLOBAL_H

// vantor: does nothing and returns false. rilk: the first call sets up the
// process's global data (the CRC-32 table, then the program's own set-up
// through gKoGlobalDataHook); every call returns true.
bool InitGlobalData();

// The program's own global set-up, run once by the first InitGlobalData in
// rilk. Null unless the program links a definition of its own (rilk's
// start-up does), so that sys needs none of the components it sets up. A
// constant-initialised pointer: it holds before any static constructor runs.
using KoGlobalDataHook = void (*)();
extern KoGlobalDataHook gKoGlobalDataHook;

#define KO_INIT_GLOBAL_DATA                                                                        \
    namespace {                                                                                    \
    [[maybe_unused]] const bool gUnitGlobalDataInit = InitGlobalData();                            \
    }

#endif
