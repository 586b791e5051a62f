// rilk's error log "error.log": the assertion and debug reports of all tasks.
#include <cstring>

#include "Sys.h"
#include "WB_File.h"

namespace {
const char kErrorLogFile[] = "error.log";
} // namespace

void Sys::WriteErrorLog(const char* text)
{
    if (!text)
        return;
    // Never held open between reports (note 1); created with the platform's
    // file mode, which other users cannot write.
    int file = WB_kNoFile;
    if (WB_FileOpen(kErrorLogFile, WB_FileMode::OpenAlways, file) != 0)
        return;
    size_t written = 0;
    WB_FileWrite(file, text, std::strlen(text), written);
    WB_FileClose(file);
}

// Notes
// 1. Every task writes here without a lock of its own: each report is one
//    append of its own, so reports of two tasks follow each other whole, in
//    either order. A read-only folder, or a folder in the place of the file,
//    loses the text and nothing else.
