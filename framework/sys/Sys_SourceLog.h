// Sys_SourceLog: the account a task keeps of the frames it drops because of
// where they came from or because they are malformed. It counts every one
// and says when one is to be logged: the first from a source, then at most
// one line a minute per source. It remembers at most SOURCES sources; while
// every one of them has had its line within the last minute, a further
// source is counted with the other sources, which share one line a minute.
// Every datagram or frame that is dropped, by the receive path (Sys.cpp,
// note 2) or by a task, is counted in such an account, so that no sender
// can fill the log. It belongs to the thread that counts; Total may be read
// from any thread. Its minute is on the timer clock.
#ifndef SYS_SOURCE_LOG_H
#define SYS_SOURCE_LOG_H

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "OseBaseMessage.h"
#include "WB_NetSocket.h"

class Sys_SourceLog
{
public:
    static constexpr size_t SOURCES = 32;
    static constexpr uint64_t QUIET_MS = 60000;

    // What one count says.
    struct Note
    {
        bool log = false;    // write a line now
        bool others = false; // counted with the other sources
        uint64_t since = 0;  // drops of the source since its last line, this one included
    };

    // Counts one frame dropped from `from` (an end point with `address` and
    // `port` in network order) at `nowMs` (any steady clock).
    template <class EndPoint>
    Note Count(const EndPoint& from, uint64_t nowMs)
    {
        return CountFrom(WB_SocketSource{from.address, from.port}, nowMs);
    }
    // Counts one, and logs it as an error line "<text>" with the detail
    // "from <address>:<port>, <what>, <n> since the last line" when it is
    // due (the clock is the timer clock, WB_WinTimerManager::Now); what the
    // count says.
    template <class EndPoint>
    Note Drop(const EndPoint& from, const char* text, const std::string& what)
    {
        return DropFrom(WB_SocketSource{from.address, from.port}, text, what);
    }
    // The same for a received frame block, counted under the source its
    // datagram came from (0.0.0.0:0 when it has none).
    Note DropFrame(const OseBaseMessage& frame, const char* text, const std::string& what);
    uint64_t Total() const { return iTotal.load(std::memory_order_relaxed); }

private:
    Note CountFrom(const WB_SocketSource& from, uint64_t nowMs);
    Note DropFrom(const WB_SocketSource& from, const char* text, const std::string& what);

    struct Entry
    {
        WB_SocketSource from;
        uint64_t loggedAt = 0;
        uint64_t count = 0;
        bool used = false;
    };
    static Note Counted(Entry& entry, uint64_t nowMs);

    std::array<Entry, SOURCES> iEntries{};
    Entry iOthers;
    std::atomic<uint64_t> iTotal{0};
};

#endif
