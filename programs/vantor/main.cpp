// vantor: the OPC Data Access server for KOVA safety controllers.
#include "KO_Main.h"
#include "WB_StopSignals.h"

// From the first instruction on, a stop signal waits until the server can
// stop in order (KO_Main), and a stray signal is ignored (and told once the
// log is there).
WB_BLOCK_STOP_SIGNALS_AT_LOAD
WB_IGNORE_STRAY_SIGNALS_AT_LOAD

int main(int argc, char** argv)
{
    return KO_Main(argc, argv);
}
