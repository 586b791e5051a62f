// LurkconChild: the built lurkcon as a child process (ChildProgram) in a
// working folder of its own, where a relative log file name lands. Its
// console is a file; its standard error is a terminal (a pseudo-terminal
// the test reads), so its titles come as the terminal's title sequences,
// which Titles() reads back. What it writes there is copied into the
// working folder's "stderr" file. KOVA_LURKCON_PATH names the program.
#ifndef LURKCON_CHILD_H
#define LURKCON_CHILD_H

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"

namespace lurktest {

class LurkconChild : public childtest::ChildProgram
{
public:
    explicit LurkconChild(const std::vector<std::string>& args) : ChildProgram("kova-lurkcon-")
    {
        std::ofstream(Dir() / "stderr").flush();
        iTerminal = posix_openpt(O_RDWR | O_NOCTTY);
        if (iTerminal < 0 || grantpt(iTerminal) != 0 || unlockpt(iTerminal) != 0 || !ptsname(iTerminal))
            return;
        const std::string device = ptsname(iTerminal);
        iCopier = std::thread([this] { CopyTerminal(); });
        Spawn(KOVA_LURKCON_PATH, args, {}, device);
    }
    ~LurkconChild()
    {
        Kill();
        iStop = true;
        if (iCopier.joinable())
            iCopier.join();
        if (iTerminal >= 0)
            close(iTerminal);
    }

    // The titles set, in order: the terminal's title sequences
    // (ESC ] 0 ; TITLE BEL) on standard error. Once the child has ended,
    // all it wrote to the terminal is copied first.
    std::vector<std::string> Titles()
    {
        if (!Running()) {
            // Two polls that found the terminal closed and empty after this
            // one began: nothing of the child is left in it.
            const unsigned seen = iEmptyPolls.load();
            WaitFor([&] { return iEmptyPolls.load() >= seen + 2; }, std::chrono::seconds(2));
        } else {
            WaitFor([this] { return !iCopying.load() && Unread() == 0; }, std::chrono::seconds(2));
        }
        std::vector<std::string> titles;
        const std::string text = Stderr();
        for (size_t at = text.find("\033]0;"); at != std::string::npos; at = text.find("\033]0;", at)) {
            at += 4;
            const size_t end = text.find('\007', at);
            if (end == std::string::npos)
                break;
            titles.push_back(text.substr(at, end - at));
            at = end;
        }
        return titles;
    }
    // Whether the title has been `title`; a title set before what the test
    // saw of the child may still be on its way through the terminal (the
    // kernel passes it on later), so a missing one is waited for 2 s.
    bool HasTitle(const std::string& title)
    {
        return WaitFor([&] { return TitleSeen(title); }, std::chrono::seconds(2));
    }

    // Waits until the console holds `text` (at most 20 s, or until the
    // program ends).
    bool WaitForConsole(const std::string& text)
    {
        WaitFor([&] { return Stdout().find(text) != std::string::npos || !Running(); });
        return Stdout().find(text) != std::string::npos;
    }
    // Waits until the title has been `title` (at most 20 s, or until the
    // program ends).
    bool WaitForTitle(const std::string& title)
    {
        WaitFor([&] { return TitleSeen(title) || !Running(); });
        return TitleSeen(title);
    }

    // Stops it with SIGTERM: true when it ended by that signal in time.
    bool Stop()
    {
        if (!Terminate() || !WaitEnd())
            return false;
        return WIFSIGNALED(Status()) && WTERMSIG(Status()) == SIGTERM;
    }

private:
    // Whether the title has been `title` by now.
    bool TitleSeen(const std::string& title)
    {
        for (const std::string& t : Titles()) {
            if (t == title)
                return true;
        }
        return false;
    }

    // Copies what reaches the terminal into the "stderr" file, without the
    // carriage returns the terminal adds, until the child is gone.
    void CopyTerminal()
    {
        std::ofstream out(Dir() / "stderr", std::ios::binary | std::ios::app);
        char buffer[4096];
        while (!iStop) {
            pollfd wait{iTerminal, POLLIN, 0};
            if (poll(&wait, 1, 20) <= 0)
                continue;
            if ((wait.revents & POLLIN) == 0) {
                // No side open yet, or none any more: all is read.
                if ((wait.revents & POLLHUP) != 0)
                    ++iEmptyPolls;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            iCopying = true;
            const ssize_t got = read(iTerminal, buffer, sizeof buffer);
            for (ssize_t i = 0; i < got; ++i) {
                if (buffer[i] != '\r')
                    out.put(buffer[i]);
            }
            out.flush();
            iCopying = false;
        }
    }

    // The bytes waiting in the terminal for the copier.
    int Unread() const
    {
        int count = 0;
        return iTerminal >= 0 && ioctl(iTerminal, FIONREAD, &count) == 0 ? count : 0;
    }

    int iTerminal = -1;
    std::atomic<bool> iStop{false};
    std::atomic<bool> iCopying{false};
    std::atomic<unsigned> iEmptyPolls{0};
    std::thread iCopier;
};

} // namespace lurktest

#endif
