// vantor's device side: the channel pair manager.
#include "KOD_RilkManager.h"
#include "KO_Main.h"

KOD_DeviceStrategy* KO_NewDeviceStrategy()
{
    return new KOD_RilkManager;
}
