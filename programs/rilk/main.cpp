// rilk: the communication process of one network channel.
#include "WB_RilkMain.h"
#include "WB_StopSignals.h"

// From rilk's first instruction on, a stop signal waits for the stop-signal
// thread, which stops rilk in order, and a stray signal is ignored.
WB_BLOCK_STOP_SIGNALS_AT_LOAD
WB_IGNORE_STRAY_SIGNALS_AT_LOAD

int main(int argc, char** argv)
{
    return RilkMain(argc, argv);
}
