// The signals of rilk's programming side and the programming task's own
// diagnosis events.
#ifndef PG_MSG_H
#define PG_MSG_H

#include <cstdint>

namespace PG_Sig {
// Events of the programming manager, of the base-system object and of the
// configuration objects.
constexpr uint32_t ManagerFirst = 20000, ManagerLast = 20064;
constexpr uint32_t ManagerTimer = 21000; // the manager's timer user signal
constexpr uint32_t BaseSystemFirst = 23000, BaseSystemLast = 23010;
constexpr uint32_t BaseSystemTimer = 24000; // the base-system object's timer user signal
constexpr uint32_t ConfObjectFirst = 25000, ConfObjectLast = 25027;
constexpr uint32_t TimerFirst = 100000, TimerLast = 100006;
// Programming messages (PG_PadtMsg).
constexpr uint32_t NetFirst = 82000, NetLast = 92000;
constexpr uint32_t RequestFirst = 82000, RequestLast = 82028;
constexpr uint32_t ConfigurationNok = 82010; // refusal of a configuration message
constexpr uint32_t NoPartner = 82015;        // a request for both instances while no partner is known
constexpr uint32_t BaseSystemMsgFirst = 82100, BaseSystemMsgLast = 82112;
constexpr uint32_t ConfMsgFirst = 82200, ConfMsgLast = 82207;
// The partner hunt's answer.
constexpr uint32_t PartnerFound = 20013;
} // namespace PG_Sig

// Configuration message ids (big-endian at byte 36 of 82200-82207).
namespace PG_ConfMsgId {
constexpr uint32_t SystemFirst = 11000, SystemLast = 11012;
constexpr uint32_t DataDictionaryFirst = 41000, DataDictionaryLast = 41004;
constexpr uint32_t KKFirst = 51000, KKLast = 51009;
constexpr uint32_t ZBFirst = 60500, ZBLast = 60502;
} // namespace PG_ConfMsgId

// Diagnosis events of the programming task (parameters in the comments).
namespace PG_Event {
constexpr uint32_t ShortMessage = 20900;   // signal, length, sender
constexpr uint32_t BadConfNo = 20901;      // signal, confNo, sender
constexpr uint32_t NoConfMsgId = 20902;    // signal, length, sender
constexpr uint32_t ForwardBusy = 20903;    // routeFlags, requestTag, pending count
constexpr uint32_t UnknownAnswer = 20904;  // signal, routeFlags, requestTag
constexpr uint32_t BaseConfNotStored = 20905; // line, block, open or write result
} // namespace PG_Event

#endif
