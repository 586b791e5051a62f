// The server's class object, registered once per test process as the main
// task's Run does, whichever suite comes first.
#ifndef KOS_SERVERONCE_H
#define KOS_SERVERONCE_H

#include <QCoreApplication>

#include "KOS_MainTask.h"
#include "../support/QtTestApplication.h"

inline HRESULT RegisterServerOnce()
{
    QtTestApplication<QCoreApplication>("test_opc_kos");
    static const HRESULT registered = gMainTask.RegisterClassObject();
    return registered;
}

#endif
