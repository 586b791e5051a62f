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
// The longest message one datagram of the programming link carries: the
// receive path takes datagrams of up to 1096 bytes, and a message travels
// with 20 bytes of frame head (PG_LinkFrame).
constexpr uint32_t LinkMaxMessage = 1076;
// The partner hunt's answer.
constexpr uint32_t PartnerFound = 20013;
} // namespace PG_Sig

// Programming requests and answers (PG_PadtMsg).
namespace PG_Padt {
constexpr uint32_t Open = 82000;
constexpr uint32_t OpenNok = 82002;          // PG_OpenNok, command 0x8080
constexpr uint32_t ConfigurStart = 82003;
constexpr uint32_t ConfigurEnd = 82004;
constexpr uint32_t ConfigurStarted = 82005;
constexpr uint32_t ConfigurStartNok = 82006; // PG_ConfigurStartNok
constexpr uint32_t ConfigurEndNok = 82008;   // PG_ConfigurEndNok
constexpr uint32_t ConfOk = 82009;           // a configuration message taken
constexpr uint32_t ConfNok = 82010;          // a configuration message refused
constexpr uint32_t Store = 82011;
constexpr uint32_t Stored = 82012;
constexpr uint32_t StoreNok = 82013;         // PG_StoreNok
constexpr uint32_t Compare = 82016;
constexpr uint32_t CompareNotNow = 82017;
constexpr uint32_t TransmitToRed = 82020;
constexpr uint32_t TransmitToRedNok = 82022; // PG_TransmitToRedNok
constexpr uint32_t OlRedTakeover = 82024;
constexpr uint32_t OlRedRefused = 82025;
constexpr uint32_t OlRedRefusedOnline = 82026;
constexpr uint32_t OlRedStarted = 82027;
constexpr uint32_t OlRedDataEnd = 82028;
constexpr uint32_t CompareNok = 82018;
constexpr uint32_t CompareDone = 82019;
constexpr uint32_t TransmitDone = 82021;
// Base-system download.
constexpr uint32_t BaseAnnounce = 82100;
constexpr uint32_t BaseSegment = 82101;
constexpr uint32_t BaseEnd = 82102;
constexpr uint32_t BaseRestored = 82103;
constexpr uint32_t BaseRefused = 82104;
constexpr uint32_t BaseOpenFailed = 82105;
constexpr uint32_t BaseTooLarge = 82106;
constexpr uint32_t BaseReady = 82107;
constexpr uint32_t BaseSegmentOk = 82108;
constexpr uint32_t BaseSegmentBad = 82109;
constexpr uint32_t BaseNoBuffer = 82110;
constexpr uint32_t BaseDone = 82111;
constexpr uint32_t BaseBadMarker = 82112;
// Configuration messages.
constexpr uint32_t ConfMsg = 82200;
constexpr uint32_t ConfMsgOpen = 82201;
constexpr uint32_t ConfMsgIdle = 82206;
constexpr uint32_t ConfMsgBusy = 82207;
// The command word of answers.
constexpr uint16_t CommandData = 1;
constexpr uint16_t CommandOpenNok = 0x8080;
} // namespace PG_Padt

// Events of the programming manager (PG_Manager).
namespace PG_MgrSig {
constexpr uint32_t PartnerOpen = 20000;
constexpr uint32_t OpenAccepted = 20001;
constexpr uint32_t LinkOpened = 20002; // also the answer to an open
constexpr uint32_t PartnerOpened = 20003;
constexpr uint32_t PartnerOpenRefused = 20004;
constexpr uint32_t LinkClosed = 20005;
constexpr uint32_t PartnerLinkClosed = 20006;
constexpr uint32_t EndOfConnection = 20007;
constexpr uint32_t PartnerDied = 20011;
constexpr uint32_t PartnerFound = 20013;
constexpr uint32_t BaseSystemStart = 20009;
constexpr uint32_t BaseSystemDone = 20010;
constexpr uint32_t ObjectStored = 20015;
constexpr uint32_t AllStored = 20016;
constexpr uint32_t StoreRefused = 20017;
constexpr uint32_t Level1Complete = 20019;
constexpr uint32_t BufferBurnt = 20021;
constexpr uint32_t BaseConfWritten = 20022;
constexpr uint32_t PartnerOpenRequested = 20025; // the partner's state class 1
constexpr uint32_t PartnerOpening = 20026;       // class 2
constexpr uint32_t PartnerInConnection = 20027;  // class 3
constexpr uint32_t EndWork = 20028;
constexpr uint32_t FollowOpening = 20029;
constexpr uint32_t FollowOpen = 20030;
constexpr uint32_t StartGranted = 20031;
constexpr uint32_t StartRefused = 20032;
constexpr uint32_t ObjectDone = 20033;
constexpr uint32_t NextObject = 20034;
constexpr uint32_t ObjectsDone = 20035;
constexpr uint32_t ObjectAbort = 20036;
constexpr uint32_t NoPartnerForTransmit = 20037;
constexpr uint32_t TransmitWanted = 20038;
constexpr uint32_t TransmitReady = 20039;
constexpr uint32_t TransmitBusy = 20040;
constexpr uint32_t ExchangeFinished = 20041;
constexpr uint32_t CheckRequest = 20042;
constexpr uint32_t CheckTransmitRequest = 20043;
constexpr uint32_t CheckData = 20044;
constexpr uint32_t CheckDataTransmit = 20045;
constexpr uint32_t CheckEqual = 20046;
constexpr uint32_t CheckDifferent = 20047;
constexpr uint32_t PartnerBusy = 20048;
constexpr uint32_t TransmitAbort = 20049;
constexpr uint32_t TakeoverGranted = 20050;
constexpr uint32_t TakeoverRefused = 20051;
constexpr uint32_t TakeoverBack = 20052;
constexpr uint32_t TakeoverHere = 20053;
constexpr uint32_t TakeoverFromPartner = 20054;
constexpr uint32_t TakeoverFailed = 20055;
constexpr uint32_t StateAnswer = 20056;
constexpr uint32_t StateAsk = 20057;
constexpr uint32_t CheckNoPartner = 20058;
constexpr uint32_t RegisterAndHunt = 20059;
constexpr uint32_t PartnerGone = 20060;
constexpr uint32_t ConfigurationRefused = 20061;
constexpr uint32_t McStop = 20062;
constexpr uint32_t McEndIfIdle = 20063;
constexpr uint32_t McEndWork = 20064;
} // namespace PG_MgrSig

// Events of the configuration objects (25000-25027, confNo at byte 32).
namespace PG_ObjSig {
constexpr uint32_t Start = 25000;
constexpr uint32_t End = 25001;
constexpr uint32_t Reset = 25002;
constexpr uint32_t Accepted = 25006;
constexpr uint32_t Refused = 25007;
constexpr uint32_t Result = 25009;
constexpr uint32_t Store = 25010;
constexpr uint32_t StoreDone = 25011;
constexpr uint32_t StoreFailed = 25012;
constexpr uint32_t IdleResult = 25013;
constexpr uint32_t SecondStart = 25014;
constexpr uint32_t SecondNext = 25015;
constexpr uint32_t SecondEnd = 25016;
constexpr uint32_t SecondFirstValue = 25017;
constexpr uint32_t SecondValue = 25018;
constexpr uint32_t TransferSaved = 25019;
constexpr uint32_t Transfer = 25020;
constexpr uint32_t TransferEnd = 25021;
constexpr uint32_t TransferDone = 25022;
constexpr uint32_t Unknown = 25023;
constexpr uint32_t SavedAnswered = 25024;
constexpr uint32_t SavedRefused = 25025;
constexpr uint32_t TransferNext = 25026;
constexpr uint32_t SecondAbort = 25027;
} // namespace PG_ObjSig

// Events of the base-system object.
namespace PG_BaseSig {
constexpr uint32_t OpenFailed = 23000;
constexpr uint32_t TooLarge = 23001;
constexpr uint32_t Refuse = 23002;
constexpr uint32_t OpenBlock = 23003;
constexpr uint32_t Ready = 23004;
constexpr uint32_t CheckPassed = 23005;
constexpr uint32_t CheckFailed = 23006;
constexpr uint32_t ConnectionEnded = 23007;
constexpr uint32_t Burnt = 23008;
constexpr uint32_t SystemBlockStored = 23009;
constexpr uint32_t Stop = 23010;
} // namespace PG_BaseSig

// Messages to master control and to the programming link handler.
namespace PG_OutSig {
constexpr uint32_t McReset = 10007;
constexpr uint32_t McDone = 10016;
constexpr uint32_t McTakeoverDone = 10017;
constexpr uint32_t McForwardStart = 10018;
constexpr uint32_t McForwardTakeover = 10019;
constexpr uint32_t McCheckEqual = 10025;
constexpr uint32_t McCheckDifferent = 10026;
constexpr uint32_t McCheckBusy = 10030;
constexpr uint32_t McPartnerKnown = 10037;
constexpr uint32_t McNoPartner = 10038;
constexpr uint32_t McPartnerBusy = 10043;
constexpr uint32_t LinkOpen = 22000;
constexpr uint32_t LinkAddress = 22001;
constexpr uint32_t LinkClose = 22003;
} // namespace PG_OutSig

// Configuration message ids (big-endian at byte 36 of 82200-82207).
namespace PG_ConfMsgId {
constexpr uint32_t SystemFirst = 11000, SystemLast = 11012;
constexpr uint32_t DataDictionaryFirst = 41000, DataDictionaryLast = 41005;
// The twin's bundle of data dictionary records: taken from the twin only.
constexpr uint32_t DataDictionaryBundle = 41005;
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
constexpr uint32_t ShortConfMessage = 20906;  // signal, length, state of the object
constexpr uint32_t NoComponent = 20908;       // signal, confNo, state: no component task runs
constexpr uint32_t NotFromTwin = 20909;       // record id, routeFlags, sender: a twin-only record refused
// The manager's own (parameter 1 the source line).
constexpr uint32_t Opening = 20000, PartnerOpenAccepted = 20001, LinkClosed = 20002;
constexpr uint32_t OpenDone = 20003, PartnerLinkClosed = 20004, OpenedByPartner = 20005;
constexpr uint32_t Started = 20006, ConfEnd = 20007, StoreDone = 20008, CompareStart = 20009;
constexpr uint32_t CompareDone = 20010, Ended = 20011, TransmitStart = 20012, TransmitDone = 20013;
constexpr uint32_t Takeover = 20014, TakeoverStore = 20015;
constexpr uint32_t OpenNok = 20100, PartnerOpenNok = 20101, OpenLinkLost = 20102, StartNok = 20103;
constexpr uint32_t StartRefused = 20104, StoreNok = 20105, CompareNok = 20107, TransmitNok = 20108;
constexpr uint32_t TakeoverNok = 20109;
constexpr uint32_t Busy = 20110;          // line, partner state byte, connection flags, state id
constexpr uint32_t CompareFailed = 20111;
constexpr uint32_t StoreSizeMismatch = 20907; // line, object, announced size, bytes written
// The base-system object's.
constexpr uint32_t BaseReady = 23000, BaseFinished = 23001;
constexpr uint32_t BaseBusy = 23100, BaseTooLarge = 23101, BaseOpenFailed = 23102;
constexpr uint32_t BaseRestored = 23103, BaseBadMarker = 23104;
} // namespace PG_Event

#endif
