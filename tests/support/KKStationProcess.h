// KKStationProcess: the tests' side of kk_station (KKStationMain.cpp): one
// bus instance as a child process in the pipe folder the test gives it,
// with helpers for its commands and its report lines. Blocks are given as
// message blocks (a record from KOE_Encode, a signal) and go over as the
// bytes after their head.
#ifndef KK_STATION_PROCESS_H
#define KK_STATION_PROCESS_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OseBaseMessage.h"
#include "PipePeerProcess.h"
#include "Sys.h"

class KKStationProcess
{
public:
    // Starts kk_station for bus `bus` in `pipeDir` (the pair's folder), with
    // the real protocol task on `address` when one is given; its standard
    // error goes to `stderrPath`.
    KKStationProcess(const std::string& program, uint8_t bus, const std::string& pipeDir,
                     const std::string& stderrPath, const std::string& address = "")
    {
        setenv("KOVA_PIPE_DIR", pipeDir.c_str(), 1);
        std::vector<std::string> args{std::to_string(bus)};
        if (!address.empty())
            args.push_back(address);
        iPeer = std::make_unique<PipePeerProcess>(program, args, stderrPath);
        std::string line;
        if (iPeer->Started() && iPeer->Take("command ", &line, 0))
            iCommandId = static_cast<uint32_t>(std::stoul(line.substr(8)));
    }

    bool Started() const { return iPeer->Started() && iCommandId != 0; }
    // The thread id of the station's command task: the sender of what the
    // test sends.
    uint32_t CommandId() const { return iCommandId; }
    PipePeerProcess& Peer() { return *iPeer; }

    void Command(const std::string& line) { iPeer->Command(line); }
    bool Take(const std::string& prefix, std::string* line = nullptr, int timeoutMs = 20000)
    {
        return iPeer->Take(prefix, line, timeoutMs);
    }

    // Drops the unread lines that start with `prefix`, so that a later Take
    // sees only what comes after.
    void Forget(const std::string& prefix)
    {
        while (iPeer->CountUnread(prefix) > 0)
            iPeer->Take(prefix, nullptr, 0);
    }
    // "init" / "shutdown": the answer signal of each KK task, in order.
    std::vector<uint32_t> LifeCycle(const std::string& verb)
    {
        Command(verb);
        std::vector<uint32_t> answers;
        for (const char* task : {"KKKovaControlProcess", "KKKovaProtoProcess", "KKPrimaryProcess",
                                 "KKSecondaryProcess"}) {
            std::string line;
            if (!Take(verb + " " + task + " ", &line))
                break;
            answers.push_back(static_cast<uint32_t>(std::stoul(line.substr(line.rfind(' ') + 1))));
        }
        return answers;
    }
    // Sends `block` (freed) to `task`.
    void Send(const std::string& task, OseBaseMessage* block)
    {
        Command("send " + task + " " + std::to_string(block->sig_no) + " " + HexFrom16(block));
        Sys::FreeMsg(&block);
    }
    // Stores the configuration: the bytes written, or 0.
    uint32_t Store()
    {
        Command("store");
        std::string line;
        if (!Take("stored ", &line))
            return 0;
        return static_cast<uint32_t>(std::strtoul(line.c_str() + 7, nullptr, 10));
    }
    // Waits for a state line that begins with `state` ("Running4 mode 4"; a
    // bare "Running4" would match "Running40" as well).
    bool WaitState(const std::string& state, int timeoutMs = 20000)
    {
        return Take("state " + state, nullptr, timeoutMs);
    }
    void Kill() { iPeer->Kill(); }

    static std::string HexFrom16(const OseBaseMessage* block)
    {
        static const char kDigits[] = "0123456789abcdef";
        std::string hex;
        const auto* bytes = reinterpret_cast<const uint8_t*>(block);
        for (uint32_t i = sizeof(OseBaseMessage); i < block->messageLength; ++i) {
            hex += kDigits[bytes[i] >> 4];
            hex += kDigits[bytes[i] & 15];
        }
        return hex;
    }

private:
    std::unique_ptr<PipePeerProcess> iPeer;
    uint32_t iCommandId = 0;
};

#endif
