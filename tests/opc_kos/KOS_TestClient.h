// What the OPC server's tests do as its clients: the server's class object,
// registered once per test process as the main task's Run does (whichever
// suite comes first), and a new server object through the class table.
#ifndef KOS_TESTCLIENT_H
#define KOS_TESTCLIENT_H

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "Brand_Kit.h"
#include "FTB_OPCServerBase.h"
#include "KOS_MainTask.h"
#include "../support/QtTestApplication.h"

inline HRESULT RegisterServerOnce()
{
    QtTestApplication<QCoreApplication>("test_opc_kos");
    static const HRESULT registered = gMainTask.RegisterClassObject();
    return registered;
}

inline Com_Ptr<IOPCServer> ConnectToServer()
{
    Com_Ptr<IOPCServer> server;
    EXPECT_EQ(CoCreateInstance(Brand_Kit::OPCServerClsid(), nullptr, CLSCTX_LOCAL_SERVER,
                               IID_IOPCServer, server.OutVoid()),
              S_OK);
    return server;
}

#endif
