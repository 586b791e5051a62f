// rilk's error log "error.log": the assertion and debug reports of all tasks.
#include <cstdio>

#include "Sys.h"

namespace {
const char kErrorLogFile[] = "error.log";
} // namespace

void Sys::WriteErrorLog(const char* text)
{
    if (!text)
        return;
    // Never held open between reports (note 1).
    std::FILE* file = std::fopen(kErrorLogFile, "a");
    if (!file)
        return;
    std::fputs(text, file);
    std::fclose(file);
}

// Notes
// 1. Every task writes here without a lock of its own: each report is one
//    append of its own, so reports of two tasks follow each other whole, in
//    either order. A read-only folder, or a folder in the place of the file,
//    loses the text and nothing else.
