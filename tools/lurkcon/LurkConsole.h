// LurkConsole: the console reader's real output. Every text goes to the
// console and, while a log file is open, into the log file; both are
// flushed after each text, so that a line is there as soon as it is
// printed (also when the console is a pipe or a file) and none is lost when
// the process is stopped by a signal. The title goes to a terminal only, as
// its title escape sequence: to the console when it is one, else to the
// title stream (standard error) when that is one. Output into a file or a
// pipe gets no title (it changes with every event read).
#ifndef LURK_CONSOLE_H
#define LURK_CONSOLE_H

#include <cstdio>
#include <string>

#include "LurkReader.h"

class LurkConsole : public LurkOutput
{
public:
    // `console`: standard output; `titles`: the terminal that gets the
    // titles when the console is none.
    LurkConsole(std::FILE* console, std::FILE* titles);
    ~LurkConsole() override;
    LurkConsole(const LurkConsole&) = delete;
    LurkConsole& operator=(const LurkConsole&) = delete;

    // Opens the log file for writing, emptied. False when it cannot be opened.
    bool OpenLog(const std::string& path);

    void Print(const std::string& text) override;
    void SetTitle(const std::string& title) override;

private:
    std::FILE* iConsole;
    std::FILE* iTitles;
    std::FILE* iLog = nullptr;
    bool iTerminal;
    bool iTitlesTerminal;
    std::string iTitle;
};

#endif
