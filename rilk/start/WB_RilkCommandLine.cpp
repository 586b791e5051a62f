// The command line of rilk.
#include "WB_RilkCommandLine.h"

#include <cstring>

#include "WB_RilkProcess.h"

int WB_RilkCommandLine::Parse(int argc, const char* const* argv)
{
    if (argc < 4 || !argv)
        return EXIT_USAGE;
    for (int i = 1; i <= 3; ++i) {
        if (!argv[i] || argv[i][0] == '\0')
            return EXIT_USAGE;
    }
    // Sound input only (note 1).
    if (!WB_ParseIpAddress(argv[1], ipAddress1) || !WB_ParseIpAddress(argv[2], ipAddress2))
        return EXIT_USAGE;
    if (std::strcmp(argv[3], "1") == 0)
        busNumber = 1;
    else if (std::strcmp(argv[3], "2") == 0)
        busNumber = 2;
    else
        return EXIT_BUS_NUMBER;
    return 0;
}

uint32_t WB_RilkCommandLine::OwnIpAddress() const
{
    return WB_NetToHost(busNumber == 1 ? ipAddress1 : ipAddress2);
}

// Notes
// 1. rilk used to turn a word that is not an address into 255.255.255.255
//    and take the bus number modulo 65536 ("65537" was bus 1), and so started
//    on a wrong address or bus. An address must now be a dotted quad (else
//    the usage text and exit code 5), and the bus word exactly "1" or "2"
//    (else exit code 6).
