// Two sockets connected through a listening socket in a pipe folder of the
// test's own: the two ends of a connection in one test process.
#ifndef COMRPC_SOCKETPAIR_H
#define COMRPC_SOCKETPAIR_H

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <string>

#include "WB_PipeSocket.h"

class SocketPair
{
public:
    SocketPair()
    {
        setenv("KOVA_PIPE_DIR", iDir.filePath("pipes").toLocal8Bit().constData(), 1);
        std::string path;
        EXPECT_EQ(WB_PipePath("pair", path), 0);
        EXPECT_EQ(WB_PipeListen(path, iLockFd, iListenFd), 0);
        EXPECT_EQ(WB_PipeConnect(path, clientFd), 0);
        EXPECT_EQ(WB_PipeAccept(iListenFd, serverFd), 0);
    }
    ~SocketPair()
    {
        WB_PipeCloseFd(iListenFd);
        WB_PipeCloseFd(iLockFd);
    }

    int clientFd = -1;
    int serverFd = -1;

private:
    QTemporaryDir iDir;
    int iLockFd = -1;
    int iListenFd = -1;
};

#endif
