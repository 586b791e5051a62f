// The console reader's real output: console, log file and console title.
#include "LurkConsole.h"

#include "WB_Console.h"
#include "WB_File.h"

LurkConsole::LurkConsole(std::FILE* console, std::FILE* titles)
    : iConsole(console), iTitles(titles), iTerminal(WB_IsTerminal(console)),
      iTitlesTerminal(titles != nullptr && WB_IsTerminal(titles))
{
}

LurkConsole::~LurkConsole()
{
    if (iLog)
        std::fclose(iLog);
}

bool LurkConsole::OpenLog(const std::string& path)
{
    // Created with the platform's file mode: other users cannot write it.
    int file = WB_kNoFile;
    if (WB_FileOpen(path.c_str(), WB_FileMode::CreateAlways, file) != 0)
        return false;
    std::FILE* log = fdopen(file, "wb");
    if (!log) {
        WB_FileClose(file);
        return false;
    }
    if (iLog)
        std::fclose(iLog);
    iLog = log;
    return true;
}

void LurkConsole::Print(const std::string& text)
{
    std::fwrite(text.data(), 1, text.size(), iConsole);
    std::fflush(iConsole);
    if (iLog) {
        std::fwrite(text.data(), 1, text.size(), iLog);
        std::fflush(iLog);
    }
}

void LurkConsole::SetTitle(const std::string& title)
{
    if (title == iTitle)
        return;
    iTitle = title;
    std::FILE* terminal = iTerminal ? iConsole : iTitlesTerminal ? iTitles : nullptr;
    if (terminal) {
        // The title escape sequence of xterm and its kin.
        std::fprintf(terminal, "\033]0;%s\007", title.c_str());
        std::fflush(terminal);
    }
}
