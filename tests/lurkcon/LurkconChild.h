// LurkconChild: the built lurkcon as a child process (ChildProgram) in a
// working folder of its own, where a relative log file name lands. Its
// console is a file, so its titles come as lines on standard error.
// KOVA_LURKCON_PATH names the program.
#ifndef LURKCON_CHILD_H
#define LURKCON_CHILD_H

#include <sstream>
#include <string>
#include <vector>

#include "ChildProgram.h"

namespace lurktest {

class LurkconChild : public childtest::ChildProgram
{
public:
    explicit LurkconChild(const std::vector<std::string>& args) : ChildProgram("kova-lurkcon-")
    {
        Spawn(KOVA_LURKCON_PATH, args);
    }

    // The lines of standard error: the titles.
    std::vector<std::string> Titles() const
    {
        std::vector<std::string> lines;
        std::istringstream in(Stderr());
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    bool HasTitle(const std::string& title) const
    {
        for (const std::string& line : Titles()) {
            if (line == title)
                return true;
        }
        return false;
    }

    // Waits until the console holds `text` (at most 20 s, or until the
    // program ends).
    bool WaitForConsole(const std::string& text)
    {
        WaitFor([&] { return Stdout().find(text) != std::string::npos || !Running(); });
        return Stdout().find(text) != std::string::npos;
    }
    // Waits until the title has been `title`.
    bool WaitForTitle(const std::string& title)
    {
        WaitFor([&] { return HasTitle(title) || !Running(); });
        return HasTitle(title);
    }

    // Stops it with SIGTERM: true when it ended by that signal in time.
    bool Stop()
    {
        if (!Terminate() || !WaitEnd())
            return false;
        return WIFSIGNALED(Status()) && WTERMSIG(Status()) == SIGTERM;
    }
};

} // namespace lurktest

#endif
