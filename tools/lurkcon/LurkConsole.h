// LurkConsole: the console reader's real output. Every text goes to the
// console and, while a log file is open, into the log file; both are
// flushed after each text, so that a line is there as soon as it is
// printed (also when the console is a pipe or a file) and none is lost when
// the process is stopped by a signal. The title goes to the terminal as its
// title escape sequence; when the console is no terminal, each new title is
// one line on the title stream (standard error), so that whoever reads the
// output sees the connection state.
#ifndef LURK_CONSOLE_H
#define LURK_CONSOLE_H

#include <cstdio>
#include <string>

#include "LurkReader.h"

class LurkConsole : public LurkOutput
{
public:
    // `console`: standard output; `titles`: where titles go when the
    // console is no terminal.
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
    std::string iTitle;
};

#endif
