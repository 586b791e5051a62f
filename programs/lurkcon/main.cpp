// lurkcon: shows the diagnosis events of one rilk on the console and in a
// log file.
#include "LurkMain.h"
#include "WB_StopSignals.h"

// A stray signal is ignored from the first instruction on.
WB_IGNORE_STRAY_SIGNALS_AT_LOAD

int main(int argc, char** argv)
{
    WB_SaySignals("lurkcon");
    return LurkMain(argc, argv);
}
