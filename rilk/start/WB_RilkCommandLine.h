// The command line of rilk: "IP_for_Bg_1 IP_for_Bg_2 Bg_Number", the IPv4
// addresses of bus instances 1 and 2 and the bus number of this process.
#ifndef WB_RILK_COMMAND_LINE_H
#define WB_RILK_COMMAND_LINE_H

#include <cstdint>

struct WB_RilkCommandLine
{
    // Exit codes and message-box texts of a bad command line.
    static constexpr int EXIT_USAGE = 5;
    static constexpr int EXIT_BUS_NUMBER = 6;
    static constexpr const char* CAPTION = "Agrument Error";
    static constexpr const char* USAGE_TEXT = "Arguments: IP_for_Bg_1 IP_for_Bg_2 Bg_Number";
    static constexpr const char* BUS_TEXT = "BgNumber is not 1 or 2 ";

    uint32_t ipAddress1 = 0; // network order
    uint32_t ipAddress2 = 0; // network order
    uint8_t busNumber = 0;

    // Reads the first three words; further words are ignored. 0 when they
    // are sound, else the exit code: EXIT_USAGE when a word is missing or
    // empty or an address is not a dotted quad, EXIT_BUS_NUMBER when the bus
    // word is not exactly "1" or "2".
    int Parse(int argc, const char* const* argv);

    // The address of this process's own bus instance, host order.
    uint32_t OwnIpAddress() const;
};

#endif
