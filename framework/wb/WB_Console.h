// The console of a console program: whether one of its standard streams is
// a terminal (a title escape sequence means something there) or a pipe or
// file.
#ifndef WB_CONSOLE_H
#define WB_CONSOLE_H

#include <cstdio>

// True when `stream` writes to a terminal.
bool WB_IsTerminal(std::FILE* stream);

#endif
