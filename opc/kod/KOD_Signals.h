// The signals of vantor's device side: the events of a channel (142100..),
// of the channel pair manager (142200..), and the ranges by which the device
// task and the channel tasks route what they receive.
#ifndef KOD_SIGNALS_H
#define KOD_SIGNALS_H

#include <cstdint>

#include "Sys_Signals.h"

namespace KOD_Sig {

// Events of one channel, 142100..142199.
constexpr uint32_t ChannelFirst = SysSig::VantorFromRilk + 100;        // 142100
constexpr uint32_t ChannelLast = SysSig::VantorFromRilk + 199;         // 142199
constexpr uint32_t TryConnect = SysSig::VantorFromRilk + 100;          // 142100, KOD_TryConnect
constexpr uint32_t Suspend = SysSig::VantorFromRilk + 103;             // 142103
constexpr uint32_t StartOnlineConfig = SysSig::VantorFromRilk + 108;   // 142108
constexpr uint32_t Attach = SysSig::VantorFromRilk + 121;              // 142121

// Events of the channel pair manager, 142200..142299.
constexpr uint32_t ManagerFirst = SysSig::VantorFromRilk + 200;        // 142200
constexpr uint32_t ManagerLast = SysSig::VantorFromRilk + 299;         // 142299
constexpr uint32_t ChannelStopped = SysSig::VantorFromRilk + 200;      // + bus number
constexpr uint32_t Channel1Stopped = ChannelStopped + 1;               // 142201
constexpr uint32_t Channel2Stopped = ChannelStopped + 2;               // 142202
constexpr uint32_t ChannelOnline = SysSig::VantorFromRilk + 203;       // + bus number
constexpr uint32_t Channel1Online = ChannelOnline + 1;                 // 142204
constexpr uint32_t Channel2Online = ChannelOnline + 2;                 // 142205
constexpr uint32_t Restart = SysSig::VantorFromRilk + 207;             // 142207
constexpr uint32_t EnterTestMode = SysSig::VantorFromRilk + 208;       // 142208
constexpr uint32_t LeaveTestMode = SysSig::VantorFromRilk + 209;       // 142209
constexpr uint32_t WriteOrderPass = SysSig::VantorFromRilk + 220;      // 142220
constexpr uint32_t DynOrderDone = SysSig::VantorFromRilk + 221;        // 142221, KOD_DynOrderDone
constexpr uint32_t OrderFailed = SysSig::VantorFromRilk + 222;         // 142222, KOD_OrderFailed

// Messages for rilk that a channel task passes over its pipe, 143000..143099.
constexpr uint32_t ToRilkFirst = SysSig::VantorToRilk;                 // 143000
constexpr uint32_t ToRilkLast = SysSig::VantorToRilk + 99;             // 143099

// Answers of rilk's programming side that a channel strategy takes.
constexpr uint32_t ProgAnswerFirst = SysSig::RilkProgrammingLink;      // 82000
constexpr uint32_t ProgAnswerLast = SysSig::RilkProgrammingLink + 28;  // 82028
constexpr uint32_t ProgRecordFirst = SysSig::RilkProgrammingLink + 200; // 82200
constexpr uint32_t ProgRecordLast = SysSig::RilkProgrammingLink + 207;  // 82207
constexpr uint32_t ProgLinkFirst = SysSig::RilkProgramming;            // 20000
constexpr uint32_t ProgLinkLast = SysSig::RilkProgramming + 64;        // 20064

constexpr bool InRange(uint32_t signal, uint32_t first, uint32_t last)
{
    return signal >= first && signal <= last;
}

// What a channel task hands to its channel strategy.
constexpr bool IsChannelEvent(uint32_t signal)
{
    return InRange(signal, ChannelFirst, ChannelLast) ||
           InRange(signal, ProgAnswerFirst, ProgAnswerLast) ||
           InRange(signal, ProgRecordFirst, ProgRecordLast) ||
           InRange(signal, ProgLinkFirst, ProgLinkLast);
}
constexpr bool IsManagerEvent(uint32_t signal)
{
    return InRange(signal, ManagerFirst, ManagerLast);
}
constexpr bool IsForRilk(uint32_t signal)
{
    return InRange(signal, ToRilkFirst, ToRilkLast);
}

} // namespace KOD_Sig

#endif
