// The pipe pair between the twin instances.
#include "WB_HSRChannel.h"

#include "Sys.h"
#include "Sys_Assert.h"

// Drives one duplex pipe that bus instance 2 creates as server, while the other side opens it from
// Send when it is not connected. Open comes first because it sets the role that Send and Lost
// branch on.
int WB_HSRChannel::Open(uint32_t busInstance, uint32_t ownerTask)
{
    if (!iAttached) {
        iPipe.Attach(ownerTask, 0, DISCONNECT_SIGNAL);
        iPipe.SetWriteLimit(WRITE_LIMIT_MS);
        iAttached = true;
    }
    iIsPipeServer = busInstance == 2;
    if (!iIsPipeServer)
        return 0;
    return ServerReOpen();
}

int WB_HSRChannel::ServerReOpen()
{
    // Only the server creates pipes.
    KO_ASSERT(iIsPipeServer, 1);
    iPipe.Close(false);
    return iPipe.ServerCreate(PIPE_1TO2, PIPE_2TO1);
}

int WB_HSRChannel::Lost()
{
    if (iIsPipeServer)
        return ServerReOpen();
    iPipe.Close(false);
    return 0;
}

int WB_HSRChannel::Send(OseBaseMessage** msg)
{
    if (!iIsPipeServer && iPipe.GetState() != WB_DuplexPipe::STATE_CONNECTED) {
        iPipe.Close(false);
        // The name order is swapped against ServerCreate, since what one side reads the other
        // writes.
        if (iPipe.ClientOpen(PIPE_2TO1, PIPE_1TO2) != 0) {
            Sys::FreeMsg(msg);
            return WB_DuplexPipe::NOT_CONNECTED;
        }
    }
    return iPipe.SendRawMsg(msg);
}

void WB_HSRChannel::Close()
{
    iPipe.Close(false);
}
