// The console reader's start: the command line
//   lurkcon <local IPv4 address> <target IPv4 address> <local port> [<log file>]
// the log file, the socket, and then the reader's steps until the program
// has to end. It never ends by itself once it runs: a signal stops it.
#ifndef LURK_MAIN_H
#define LURK_MAIN_H

#include <optional>

#include "LurkReader.h"

// Exit codes: the usage text and an unopenable log file end with -1, which
// the shell sees as 255; socket, bind, send and receive failures with 1.
constexpr int LURK_EXIT_USAGE = 255;
constexpr int LURK_EXIT_SOCKET = 1;

// The console title while the reader starts.
extern const char* const LURK_BANNER;

// The settings of `argv`; none when the usage text is due: fewer than three
// arguments, or a local port that is not a decimal number from 1 to 65535
// (note 1). A log file is named only by exactly four arguments. An address
// that is no dotted quad is kept as such: the local one fails at the bind,
// the target is 255.255.255.255, where no request can go.
std::optional<LurkSettings> LurkParseCommandLine(int argc, const char* const* argv);

// The program: returns its exit code when it has to end.
int LurkMain(int argc, const char* const* argv);

// Notes
// 1. A port that is no number would bind an arbitrary port and name port 0
//    in the requests, while the service answers the datagram's source: no
//    answer would ever be taken for one.

#endif
