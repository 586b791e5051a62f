// rilk: the communication process of one network channel.
#include "WB_RilkMain.h"
#include "WB_RilkOs.h"

namespace {

// Runs before every other initialiser of the process, the static set-up
// included: from rilk's first instruction on, a stop signal waits for the
// stop-signal thread, which stops rilk in order.
void BlockStopSignalsAtLoad(int, char**, char**)
{
    WB_RilkBlockStopSignals();
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const gBlockStopSignalsAtLoad)(
    int, char**, char**) = &BlockStopSignalsAtLoad;

} // namespace

int main(int argc, char** argv)
{
    return RilkMain(argc, argv);
}
