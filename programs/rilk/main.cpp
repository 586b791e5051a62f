// rilk: the communication process of one network channel.
#include "WB_RilkMain.h"

int main(int argc, char** argv)
{
    return RilkMain(argc, argv);
}
