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
constexpr uint32_t SubscribeOk = SysSig::VantorFromRilk + 101;         // 142101, KOD_SubscribeOk, from rilk
constexpr uint32_t SubscribeNok = SysSig::VantorFromRilk + 102;        // 142102, KOD_SubscribeNok, from rilk
constexpr uint32_t Suspend = SysSig::VantorFromRilk + 103;             // 142103
constexpr uint32_t SubscribeNotReady = SysSig::VantorFromRilk + 104;   // 142104, from rilk
constexpr uint32_t AlreadyConnected = SysSig::VantorFromRilk + 105;    // 142105, from rilk
constexpr uint32_t ConfMessageSent = SysSig::VantorFromRilk + 106;     // 142106
constexpr uint32_t StartOnlineConfig = SysSig::VantorFromRilk + 108;   // 142108
constexpr uint32_t OpenPipe = SysSig::VantorFromRilk + 109;            // 142109
constexpr uint32_t StartRilkFailed = SysSig::VantorFromRilk + 110;     // 142110
constexpr uint32_t PipeOpened = SysSig::VantorFromRilk + 111;          // 142111
constexpr uint32_t SubscribeRepeat = SysSig::VantorFromRilk + 112;     // 142112, the timer's repeat
constexpr uint32_t PipeOpenFailed = SysSig::VantorFromRilk + 114;      // 142114
constexpr uint32_t NeverPosted = SysSig::VantorFromRilk + 115;         // 142115, has rows, nothing posts it
constexpr uint32_t ConfigTimerExpired = SysSig::VantorFromRilk + 117;  // 142117
constexpr uint32_t ConnectionLost = SysSig::VantorFromRilk + 118;      // 142118
constexpr uint32_t AddressNotLocal = SysSig::VantorFromRilk + 119;     // 142119
constexpr uint32_t PauseRuntime = SysSig::VantorFromRilk + 120;        // 142120
constexpr uint32_t Attach = SysSig::VantorFromRilk + 121;              // 142121
constexpr uint32_t StepOverdue = SysSig::VantorFromRilk + 122;         // 142122, the step timer
constexpr uint32_t HoldCheck = SysSig::VantorFromRilk + 123;           // 142123, the hold timer
constexpr uint32_t SilenceCheck = SysSig::VantorFromRilk + 127;        // 142127, the watch on rilk's silence
constexpr uint32_t ReconnectDue = SysSig::VantorFromRilk + 124;        // 142124, the reconnect timer
constexpr uint32_t PartnerWaitOver = SysSig::VantorFromRilk + 125;     // 142125, subscribed, the partner no longer works
constexpr uint32_t StartOverNow = SysSig::VantorFromRilk + 126;        // 142126, an answer that fails the way online
// Runtime reports of rilk.
constexpr uint32_t DDTimeout = SysSig::VantorFromRilk + 150;           // 142150
constexpr uint32_t ReadResponse = SysSig::VantorFromRilk + 151;        // 142151
constexpr uint32_t LedInfo = SysSig::VantorFromRilk + 160;             // 142160
constexpr uint32_t TokenTimes = SysSig::VantorFromRilk + 161;          // 142161
// rilk's keep-alive: no row takes it, its arrival in the pipe is what
// counts (WB_DuplexPipe::LastHeard).
constexpr uint32_t RilkAlive = SysSig::VantorFromRilk + 170;           // 142170
constexpr uint32_t DataUpdate = SysSig::VantorFromRilk + 171;          // 142171
constexpr uint32_t WriteDataError = SysSig::VantorFromRilk + 172;      // 142172
constexpr uint32_t LinkActive1 = SysSig::VantorFromRilk + 180;         // 142180
constexpr uint32_t LinkDead1 = SysSig::VantorFromRilk + 181;           // 142181
constexpr uint32_t LinkActive2 = SysSig::VantorFromRilk + 182;         // 142182
constexpr uint32_t LinkDead2 = SysSig::VantorFromRilk + 183;           // 142183
// Between the two channels of a pair, and the channel's own steps.
constexpr uint32_t PartnerPause = SysSig::VantorFromRilk + 190;        // 142190
constexpr uint32_t PartnerResume = SysSig::VantorFromRilk + 191;       // 142191
constexpr uint32_t InitConfSelf = SysSig::VantorFromRilk + 192;        // 142192
constexpr uint32_t PartnerInitConf = SysSig::VantorFromRilk + 193;     // 142193
constexpr uint32_t PartnerOpened = SysSig::VantorFromRilk + 194;       // 142194
constexpr uint32_t RaiseOwnLevel2 = SysSig::VantorFromRilk + 195;      // 142195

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
constexpr uint32_t StartPairOver = SysSig::VantorFromRilk + 210;       // 142210, KOD_StartOver
constexpr uint32_t RunAgain = SysSig::VantorFromRilk + 211;            // 142211, the manager's timer
constexpr uint32_t CancelRunAgain = SysSig::VantorFromRilk + 212;      // 142212, a command cancels a waiting run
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

// Answers of rilk's programming side that the channel's machine knows.
constexpr uint32_t ProgConnectOk = SysSig::RilkProgramming + 2;        // 20002
constexpr uint32_t PgOpenNok = SysSig::RilkProgrammingLink + 2;        // 82002
constexpr uint32_t PgConfigurStartOk = SysSig::RilkProgrammingLink + 5;// 82005
constexpr uint32_t PgConfigurStartNok = SysSig::RilkProgrammingLink + 6;// 82006
constexpr uint32_t PgConfigurEndNok = SysSig::RilkProgrammingLink + 8; // 82008
constexpr uint32_t PgConfOk = SysSig::RilkProgrammingLink + 9;         // 82009
constexpr uint32_t PgConfNok = SysSig::RilkProgrammingLink + 10;       // 82010
constexpr uint32_t PgStoreOk = SysSig::RilkProgrammingLink + 12;       // 82012
constexpr uint32_t PgStoreNok = SysSig::RilkProgrammingLink + 13;      // 82013
constexpr uint32_t PgNoPartner = SysSig::RilkProgrammingLink + 15;     // 82015, no partner took a request for both
constexpr uint32_t PgTransmitToRedOk = SysSig::RilkProgrammingLink + 21;// 82021
constexpr uint32_t PgTransmitToRedNok = SysSig::RilkProgrammingLink + 22;// 82022
constexpr uint32_t PgOnlineError1 = SysSig::RilkProgrammingLink + 25;  // 82025
constexpr uint32_t PgOnlineError2 = SysSig::RilkProgrammingLink + 26;  // 82026
constexpr uint32_t PgOnlineStartOk = SysSig::RilkProgrammingLink + 27; // 82027
constexpr uint32_t PgRejectLevel2 = SysSig::RilkProgrammingLink + 203; // 82203
constexpr uint32_t PgLevel2 = SysSig::RilkProgrammingLink + 205;       // 82205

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
