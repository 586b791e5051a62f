// The console of a console program.
#include "WB_Console.h"

#include <unistd.h>

bool WB_IsTerminal(std::FILE* stream)
{
    return stream && isatty(fileno(stream)) == 1;
}
