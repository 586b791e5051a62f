// The signals that vantor sends to a communication process: the runtime
// messages and bare values (143000..), the programming messages (82000..,
// 20005) and the record ids carried inside the configuration messages.
#ifndef KOE_SIGNALS_H
#define KOE_SIGNALS_H

#include <cstdint>

#include "Sys_Signals.h"

namespace KOE_Sig {

// How often the stub says it is alive (RilkAlive). vantor's bound on the
// silence of its rilk is several times longer.
constexpr uint32_t KEEP_ALIVE_MS = 200;

// Runtime messages and bare values, 143000..
constexpr uint32_t AddOrder = SysSig::VantorToRilk + 1;       // 143001
constexpr uint32_t DeleteOrder = SysSig::VantorToRilk + 2;    // 143002
constexpr uint32_t ReadRequest = SysSig::VantorToRilk + 14;   // 143014
constexpr uint32_t Subscribe = SysSig::VantorToRilk + 15;     // 143015
constexpr uint32_t ServerClose = SysSig::VantorToRilk + 16;   // 143016, bare value
constexpr uint32_t WriteData = SysSig::VantorToRilk + 30;     // 143030
constexpr uint32_t PrimSecTimes = SysSig::VantorToRilk + 40;  // 143040
constexpr uint32_t ReadCycleDone = SysSig::VantorToRilk + 101; // 143101, bare value

// Answers and reports of a communication process to vantor, 142000..
constexpr uint32_t SubscribeOk = SysSig::VantorFromRilk + 101;       // 142101
constexpr uint32_t SubscribeNok = SysSig::VantorFromRilk + 102;      // 142102
constexpr uint32_t SubscribeNotReady = SysSig::VantorFromRilk + 104; // 142104, bare value
constexpr uint32_t AlreadyConnected = SysSig::VantorFromRilk + 105;  // 142105, bare value
constexpr uint32_t ReadResponse = SysSig::VantorFromRilk + 151;      // 142151
constexpr uint32_t LedInfo = SysSig::VantorFromRilk + 160;           // 142160
constexpr uint32_t DdTimeout = SysSig::VantorFromRilk + 150;         // 142150
constexpr uint32_t WriteDataError = SysSig::VantorFromRilk + 172;    // 142172, head only
constexpr uint32_t TokenTimes = SysSig::VantorFromRilk + 161;        // 142161
// The stub's keep-alive, a bare value every KEEP_ALIVE_MS while the
// pipe stands: vantor knows its rilk runs by what arrives, whether the bus
// brings data or not.
constexpr uint32_t RilkAlive = SysSig::VantorFromRilk + 170;         // 142170, bare value
constexpr uint32_t DataUpdate = SysSig::VantorFromRilk + 171;        // 142171
constexpr uint32_t LinkActive = SysSig::VantorFromRilk + 180;        // 142180
constexpr uint32_t LinkDead = SysSig::VantorFromRilk + 181;          // 142181
constexpr uint32_t LinkActiveStandby = SysSig::VantorFromRilk + 182; // 142182
constexpr uint32_t LinkDeadStandby = SysSig::VantorFromRilk + 183;   // 142183
constexpr uint32_t DynOrderDone = SysSig::VantorFromRilk + 221; // 142221
constexpr uint32_t OrderFailed = SysSig::VantorFromRilk + 222;  // 142222

// Programming messages.
constexpr uint32_t PadtConnect = SysSig::RilkProgrammingLink + 0;      // 82000
constexpr uint32_t PadtConfigStart = SysSig::RilkProgrammingLink + 3;  // 82003
constexpr uint32_t PadtConfigEnd = SysSig::RilkProgrammingLink + 4;    // 82004
constexpr uint32_t PadtTransmitRed = SysSig::RilkProgrammingLink + 20; // 82020
constexpr uint32_t PadtOnlineStart = SysSig::RilkProgrammingLink + 24; // 82024
constexpr uint32_t PadtOnlineEnd = SysSig::RilkProgrammingLink + 28;   // 82028
constexpr uint32_t PadtConfRecord = SysSig::RilkProgrammingLink + 200; // 82200
constexpr uint32_t PadtSetMemSize = SysSig::RilkProgrammingLink + 201; // 82201
constexpr uint32_t PadtControl = SysSig::RilkProgrammingLink + 206;    // 82206
constexpr uint32_t PadtDisconnect = SysSig::RilkProgramming + 5;       // 20005

// Record ids of the configuration messages.
constexpr uint32_t McmBaseConf = 11000;
constexpr uint32_t McmSetMemSize = 11005;
constexpr uint32_t DdAddPool = 41000;
constexpr uint32_t DdAddDescriptor = 41001;
constexpr uint32_t DdSetMemSize = 41002;
constexpr uint32_t DdSetTimeout = 41003;
constexpr uint32_t DdDeletePool = 41004;
constexpr uint32_t DdRecordBundle = 41005; // between the twins only
constexpr uint32_t KkcSetMemSize = 51000;
constexpr uint32_t KkcCtrlIdent = 51001;
constexpr uint32_t KkcCtrlDataVersion = 51002;
constexpr uint32_t KkcCtrlTimes = 51003;
constexpr uint32_t KkcAddLink = 51004;
constexpr uint32_t KkcDeleteLink = 51005;
constexpr uint32_t KkcAddLinkOrder = 51007;

} // namespace KOE_Sig

#endif
