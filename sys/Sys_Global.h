// The per-process global-data hook. Every source unit calls InitGlobalData
// during its static initialisation (KO_INIT_GLOBAL_DATA below) and keeps the
// result in a flag of its own that nothing reads.
#ifndef SYS_GLOBAL_H
#define SYS_GLOBAL_H

// vantor: does nothing and returns false. rilk: the first call sets up the
// process's global data (the CRC-32 table among it); every call returns true.
bool InitGlobalData();

#define KO_INIT_GLOBAL_DATA                                                                        \
    namespace {                                                                                    \
    [[maybe_unused]] const bool gUnitGlobalDataInit = InitGlobalData();                            \
    }

#endif
