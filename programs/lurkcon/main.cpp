// lurkcon: shows the diagnosis events of one rilk on the console and in a
// log file.
#include "LurkMain.h"

int main(int argc, char** argv)
{
    return LurkMain(argc, argv);
}
