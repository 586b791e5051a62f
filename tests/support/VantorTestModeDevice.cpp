// The device side of the test-support build of vantor: test mode without
// controllers.
#include "KOD_TestModeDevice.h"
#include "KO_Main.h"

KOD_DeviceStrategy* KO_NewDeviceStrategy()
{
    return new KOD_TestModeDevice;
}
