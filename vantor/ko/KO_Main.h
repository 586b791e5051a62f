// KO_Main: the whole run of the server program vantor, from the check for a
// second instance to the last task stopped. programs/vantor/main.cpp is this
// call alone; the start-up test program runs the same with debug lines on.
#ifndef KO_MAIN_H
#define KO_MAIN_H

class KOD_DeviceStrategy;

// The name of the single-instance lock.
inline constexpr char kKoSingleInstanceName[] = "KOVA.OPCServer.SingleInstance";

// Runs the server with the program's arguments and answers the exit code:
// -1 when another instance runs or its class object cannot be served, 0
// otherwise (also when the command line ends the program before any task
// starts). `argc` and `argv` live as long as the call.
int KO_Main(int& argc, char** argv);

// The device side of the program: a new strategy that KO_Main hands to the
// configuration manager. Each program links one definition: vantor the
// channel pair manager (object library opc_ko_device), the test-support
// build of vantor a device side without controllers.
KOD_DeviceStrategy* KO_NewDeviceStrategy();

#endif
