// WB_HSRChannel: the pipe pair between the two rilk instances of a redundant
// pair (bus 1 and bus 2 on one PC). Instance 2 is the pipe server; instance
// 1 connects when it sends. Everything that arrives is posted to the owner
// task by the pipe's answer cycle; a lost connection arrives as signal
// 150200.
#ifndef WB_HSR_CHANNEL_H
#define WB_HSR_CHANNEL_H

#include <cstdint>

#include "OseBaseMessage.h"
#include "WB_DuplexPipe.h"

class WB_HSRChannel
{
public:
    static constexpr const char* PIPE_1TO2 = "\\\\.\\pipe\\KO_PIPE_BG1TOBG2"; // what instance 1 writes
    static constexpr const char* PIPE_2TO1 = "\\\\.\\pipe\\KO_PIPE_BG2TOBG1"; // what instance 2 writes
    static constexpr uint32_t DISCONNECT_SIGNAL = 150200;
    // The longest a send waits for room in the pipe: at most the twin
    // link's loss bound, so that a twin that takes nothing (stopped, or
    // hung) never holds the link's task past the moment the link would
    // count it lost. A send that passes it loses the pipe (signal 150200).
    static constexpr uint32_t WRITE_LIMIT_MS = 1000;

    // Binds the pipe to `ownerTask` and, on instance 2, creates both pipes as
    // server. 0, or the system error of the pipe creation.
    int Open(uint32_t busInstance, uint32_t ownerTask);
    // Sends a link message as a kind-2 frame of its length at byte 26 and
    // frees it. While not connected, instance 1 tries to connect first; a
    // refused connection loses the frame. 0 or the error.
    int Send(OseBaseMessage** msg);
    // Instance 2: creates the pipes again; 0 or the error.
    int ServerReOpen();
    // The connection was lost (150200): instance 2 creates its pipes again,
    // instance 1 closes its side and connects again with its next send.
    // 0 or the error of the pipe creation.
    int Lost();
    void Close();

    // Whether the other instance sent anything since `sinceMs` (timer
    // clock), read or still waiting in the pipe (WB_DuplexPipe::HeardSince).
    bool HeardSince(uint64_t sinceMs) { return iPipe.HeardSince(sinceMs); }
    bool IsPipeServer() const { return iIsPipeServer; }
    bool IsConnected() const { return iPipe.GetState() == WB_DuplexPipe::STATE_CONNECTED; }
    // The sender of everything the pipe posts.
    uint32_t GetCycleThreadId() const { return iPipe.GetCycleThreadId(); }

private:
    WB_DuplexPipe iPipe;
    bool iIsPipeServer = false;
    bool iAttached = false;
};

#endif
