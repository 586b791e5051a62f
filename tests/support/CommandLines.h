// What the test-support programs that a test drives over standard input
// share (pipe_peer, twin_peer, kk_station): their report lines on standard
// output, their command lines from standard input, each posted to the
// thread that runs it as a message block holding the line, the hex text of
// a block's bytes in commands and reports, and the Init of a task they
// start.
#ifndef COMMAND_LINES_H
#define COMMAND_LINES_H

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>

#include <poll.h>
#include <unistd.h>

#include "OseBaseMessage.h"
#include "Sys.h"
#include "Sys_Signals.h"

namespace commandlines {

// Writes `line` and a newline to standard output in one write, so that the
// lines of several threads never mix; ends the process when standard
// output is gone.
inline void Say(const std::string& line)
{
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const std::string out = line + "\n";
    if (write(STDOUT_FILENO, out.data(), out.size()) < 0)
        _exit(3);
}

// The bytes of `msg` from `at` to its length, two hex digits a byte.
inline std::string HexOf(const OseBaseMessage* msg, uint32_t at)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (uint32_t i = at; i < msg->messageLength; ++i) {
        const uint8_t byte = reinterpret_cast<const uint8_t*>(msg)[i];
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 15];
    }
    return hex;
}

// Writes the bytes that `hex` (two hex digits a byte) gives into `msg` from
// `at`; false, with nothing written, for an odd count, another character or
// bytes beyond the block.
inline bool PutHex(OseBaseMessage* msg, uint32_t at, const std::string& hex)
{
    auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    if (hex.size() % 2 != 0 || at + hex.size() / 2 > msg->messageLength)
        return false;
    for (char c : hex)
        if (digit(c) < 0)
            return false;
    for (size_t i = 0; i < hex.size(); i += 2)
        reinterpret_cast<uint8_t*>(msg)[at + i / 2] =
            static_cast<uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1]));
    return true;
}

// Sends the Init request from `self` to `task` and waits for its answer.
inline void InitTask(uint32_t self, uint32_t task)
{
    OseBaseMessage* init = Sys::AllocMsg(sizeof(OseBaseMessage), SysSig::InitRequest);
    Sys::Send(&init, self, task);
    const uint32_t confirmations[] = {2, SysSig::InitConfirm, SysSig::InitRefused};
    OseBaseMessage* answer = Sys::Receive(confirmations);
    Sys::FreeMsg(&answer);
}

// The line a command block holds (from byte 16 to its NUL, within the
// block).
inline std::string LineOf(const OseBaseMessage* msg)
{
    const uint32_t at = sizeof(OseBaseMessage);
    const char* text = reinterpret_cast<const char*>(msg) + at;
    const uint32_t room = msg->messageLength > at ? msg->messageLength - at : 0;
    return std::string(text, strnlen(text, room));
}

// Posts every non-empty line of standard input from `from` to the task
// `to` as a block with signal `signal` (the line and its NUL from byte
// 16), and "exit" at the end of input; then returns. `idle`, when given,
// runs before each wait for input and at least every `idleMs`
// milliseconds while none comes.
inline void PostLines(uint32_t from, uint32_t to, uint32_t signal, const std::function<void()>& idle = {},
                      int idleMs = -1)
{
    auto post = [&](const std::string& line) {
        OseBaseMessage* block =
            Sys::AllocMsg(static_cast<uint32_t>(sizeof(OseBaseMessage) + line.size() + 1), signal);
        std::memcpy(reinterpret_cast<char*>(block) + sizeof(OseBaseMessage), line.c_str(), line.size() + 1);
        Sys::Send(&block, from, to);
    };
    std::string pending;
    char buffer[4096];
    for (;;) {
        if (idle) {
            idle();
            pollfd input{STDIN_FILENO, POLLIN, 0};
            const int ready = poll(&input, 1, idleMs);
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
        }
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty())
                post(line);
        }
    }
    if (!pending.empty())
        post(pending);
    post("exit");
}

} // namespace commandlines

#endif
