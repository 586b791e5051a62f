// The programming manager: 29 states over one TOF_State machine.
#include "PG_Manager.h"

#include <algorithm>
#include <cstring>

#include "DiagSysLog.h"
#include "MC_BaseConfig.h"
#include "NLH_HSRLinkHandler.h"
#include "PG_BaseSystemObject.h"
#include "PG_FlashIf.h"
#include "PG_Msg.h"
#include "PG_Task.h"
#include "Sys.h"
#include "Sys_ByteCursor.h"
#include "Sys_Signals.h"
#include "TOF_StateJoin.h"
#include "WB_RilkTaskIds.h"

// Each state's own rows come first, then the rows it shares (the common rows
// of the states from Open on; the rows of OpenRequested from 20064 on for
// Opening; the failure rows of the transmit); the first row that names a
// signal wins.
namespace {

using M = PG_Manager;
using Spec = TOF_RowSpec<PG_Manager>;
using State = TOF_State<PG_Manager>;
constexpr TOF_StayTag kStay = TOF_Stay;

extern const State kStart, kClosed, kOpenRequested, kOpening, kPartnerOpening, kOpen,
    kStartRequested, kConfiguring, kStoring, kBurning, kWritingBase, kPartnerStartRequested,
    kPartnerConfiguring, kCheckSent, kCheckTransmitSent, kCheckReceived, kCheckTransmitReceived,
    kTransmitRequested, kTransmitStarting, kTransmitObject, kTransmitNext, kTransmitEnding,
    kCompareObject, kCompareNext, kOlRedRequested, kOlRedPartner, kOlRedReceiving, kOlRedStoring,
    kOlRedEnding;

// The rows of every state from Open on, for the signals a state has no row
// of its own for.
constexpr Spec kCommon[] = {
    {20000, kStay, &M::RefusePartnerOpen},     // A10
    {20005, kStay, &M::LinkClosed},            // A05
    {20006, kStay, &M::PartnerLinkClosed},     // A12
    {20009, kStay, &M::RefuseBaseSystem},      // A07
    {20011, kStay, &M::PartnerDied},           // A27
    {20013, kStay, &M::HuntAnswerInConnection}, // A91
    {20025, kStay, &M::YieldToOpenRequested},  // A98
    {20026, kStay, &M::YieldToOpening},        // A99
    {20027, kStay, &M::YieldToOpen},           // A97
    {20028, kStay, &M::EndWork},               // A34
    {20038, kStay, &M::TransmitBusy},          // A55
    {20042, kStay, &M::CheckBusy},             // A60
    {20043, kStay, &M::CheckBusy},             // A60
    {20044, kStay, &M::CheckDataBusy},         // A61
    {20045, kStay, &M::CheckDataBusy},         // A61
    {20048, kStay, &M::NoConfCheckRed},        // A66
    {20056, kStay, &M::StateExchange},         // A93
    {20057, kStay, &M::StateExchangeAsked},    // A92
    {20059, kStay, &M::RegisterAndHunt},       // A45
    {20060, kStay, &M::PartnerLost},           // A96
    {20062, kStay, &M::Nothing},               // A101
    {20063, kStay, &M::EndIfIdle},             // A102
    {20064, kStay, &M::TriggerEndWork},        // A104
    {82000, kStay, &M::RefuseOpen},            // A03
    {82003, kStay, &M::RefuseStart},           // A14
    {82004, kStay, &M::RefuseEnd},             // A37
    {82011, kStay, &M::RefuseStore},           // A26
    {82016, kStay, &M::RefuseCompare},         // A39
    {82020, kStay, &M::RefuseTransmit},        // A49
    {82024, kStay, &M::RefuseTakeover},        // A75
};

// Master control finds (and loses) its partner whenever the twin link
// tells it, before level 1 is complete too: the partner bookkeeping runs in
// Start as well (note 6).
constexpr Spec kStartRows[] = {
    {20019, &kClosed, &M::Nothing},            // A01
    {20011, kStay, &M::PartnerGone},           // A23
    {20013, kStay, &M::HuntAnswer},            // A22
    {20056, kStay, &M::StateExchange},         // A93
    {20057, kStay, &M::StateExchangeAsked},    // A92
    {20059, kStay, &M::RegisterAndHunt},       // A45
    {20060, kStay, &M::PartnerLost},           // A96
    {20000, kStay, &M::RefusePartnerOpen},     // A10 (note 7)
    {20038, kStay, &M::TransmitBusy},          // A55
    {20044, kStay, &M::CheckDataBusy},         // A61
    {20045, kStay, &M::CheckDataBusy},         // A61
};
constexpr Spec kClosedRows[] = {
    {20042, &kOpen, &M::TakeExchange},         // A53
    {20043, &kOpen, &M::TakeExchange},         // A53
    {20044, &kOpen, &M::TakeExchange},         // A53
    {20045, &kOpen, &M::TakeExchange},         // A53
    {20038, &kOpen, &M::TransmitReady},        // A54
    {20062, &kOpen, &M::Nothing},              // A100
    {20000, &kPartnerOpening, &M::PartnerOpenAccept}, // A04
    {20029, &kPartnerOpening, &M::ClearFlags}, // A28
    {82000, &kOpenRequested, &M::OpenRequest}, // A02
    {20030, kStay, &M::FollowOpened},          // A30
    {20027, kStay, &M::FollowOpenClosed},      // A31
    {20026, kStay, &M::FollowOpeningClosed},   // A33
    {20025, kStay, &M::FollowOpenRequestedClosed}, // A32
    {20064, kStay, &M::TriggerEndWork},        // A103
    {20011, kStay, &M::PartnerGone},           // A23
    {20013, kStay, &M::HuntAnswer},            // A22
    {20009, kStay, &M::RefuseBaseSystem},      // A07
    {20060, kStay, &M::PartnerLost},           // A96
    {20059, kStay, &M::RegisterAndHunt},       // A45
    {82003, kStay, &M::RefuseStart},           // A14
    {20056, kStay, &M::StateExchange},         // A93
    {20057, kStay, &M::StateExchangeAsked},    // A92
};
// OpenRequested's rows from 20064 on, which Opening shares.
constexpr Spec kOpenRequestedShared[] = {
    {20064, kStay, &M::TriggerEndWork},        // A103
    {20013, kStay, &M::HuntAnswer},            // A22
    {20044, kStay, &M::CheckDataBusy},         // A61 (note 7)
    {20045, kStay, &M::CheckDataBusy},         // A61
    {20042, kStay, &M::CheckBusy},             // A60
    {20043, kStay, &M::CheckBusy},             // A60
    {20027, kStay, &M::YieldToOpen},           // A97
    {20026, kStay, &M::YieldToOpening},        // A99
    {20025, kStay, &M::YieldToOpenRequested},  // A98
    {20009, kStay, &M::RefuseBaseSystem},      // A07
    {20038, kStay, &M::TransmitBusy},          // A55
    {20062, kStay, &M::Nothing},               // A101
    {20060, kStay, &M::PartnerLost},           // A96
    {20000, kStay, &M::RefusePartnerOpen},     // A10
    {20059, kStay, &M::RegisterAndHunt},       // A45
    {82003, kStay, &M::RefuseStart},           // A14
    {82000, kStay, &M::RefuseOpen},            // A03
    {20056, kStay, &M::StateExchange},         // A93
    {20057, kStay, &M::StateExchangeAsked},    // A92
};
constexpr Spec kOpenRequestedRows[] = {
    {20028, &kClosed, &M::OpenRefused},        // A46
    {20004, &kClosed, &M::OpenRefused},        // A46
    {20011, &kOpening, &M::OpeningPartnerLost}, // A21
    {20001, &kOpening, &M::OpenAccepted},      // A09
};
constexpr Spec kOpeningRows[] = {
    {20005, &kClosed, &M::OpeningLinkLost},    // A08
    {20028, &kClosed, &M::CloseLink},          // A29
    {20002, &kOpen, &M::Opened},               // A11
    {20011, kStay, &M::PartnerGone},           // A23
};
constexpr Spec kPartnerOpeningRows[] = {
    {20028, &kClosed, &M::Nothing},            // A01
    {20013, &kClosed, &M::HuntAnswer},         // A22
    {20011, &kClosed, &M::PartnerGone},        // A23
    {20006, &kClosed, &M::Nothing},            // A01
    {20003, &kOpen, &M::OpenedByPartner},      // A20
    {20027, kStay, &M::FollowOpenClosed},      // A31
    {20026, kStay, &M::FollowOpeningClosed},   // A33
    {20025, kStay, &M::FollowOpenRequestedClosed}, // A32
    {20064, kStay, &M::TriggerEndWork},        // A103
    {20044, kStay, &M::CheckDataBusy},         // A61 (note 7)
    {20009, kStay, &M::RefuseBaseSystem},      // A07
    {20042, kStay, &M::CheckBusy},             // A60
    {20043, kStay, &M::CheckBusy},             // A60
    {20045, kStay, &M::CheckDataBusy},         // A61
    {20038, kStay, &M::TransmitBusy},          // A55
    {20062, kStay, &M::Nothing},               // A101
    {20060, kStay, &M::PartnerLost},           // A96
    {20000, kStay, &M::RefusePartnerOpen},     // A10
    {20059, kStay, &M::RegisterAndHunt},       // A45
    {82003, kStay, &M::RefuseStart},           // A14
    {82000, kStay, &M::RefuseOpen},            // A03
    {20056, kStay, &M::StateExchange},         // A93
    {20057, kStay, &M::StateExchangeAsked},    // A92
};
constexpr Spec kOpenRows[] = {
    {20009, &kPartnerStartRequested, &M::AskMasterControl}, // A35
    {20042, &kCheckSent, &M::SendCheck},       // A63
    {20043, &kCheckTransmitSent, &M::SendCheckTransmit}, // A67
    {20044, &kCheckReceived, &M::ComparePartner}, // A62
    {20045, &kCheckTransmitReceived, &M::ComparePartner}, // A62
    {20046, kStay, &M::CheckEqual},            // A64
    {20047, kStay, &M::CheckDifferent},        // A65
    {20038, kStay, &M::TransmitReady},         // A54
    {82003, &kStartRequested, &M::AskMasterControl}, // A35
    {82011, &kStoring, &M::StoreStart},        // A17
    {82016, &kCompareObject, &M::CompareStart}, // A38
    {82020, &kTransmitRequested, &M::TransmitRequest}, // A48
    {82024, &kOlRedRequested, &M::AskTakeover}, // A74
    {20007, &kClosed, &M::EndOfConnection},    // A47
    {20041, kStay, &M::ExchangeFinished},      // A56
};
constexpr Spec kStartRequestedRows[] = {
    {20031, &kConfiguring, &M::StartGranted},  // A13
    {20032, &kOpen, &M::StartRefused},         // A44
    {20041, &kOpen, &M::StartAborted},         // A58
    {20063, &kOpen, &M::StartAborted},         // A58
    {20007, &kClosed, &M::EndOfConnection},    // A47
};
constexpr Spec kConfiguringRows[] = {
    {82004, &kOpen, &M::ConfigurationEnd},     // A15
    {20007, kStay, &M::ResetMasterControl},    // A70
    {20041, kStay, &M::ResetMasterControl},    // A70
    {20061, kStay, &M::ResetMasterControl},    // A70
    {20063, kStay, &M::ResetMasterControl},    // A70
    {20032, kStay, &M::Nothing},               // A01
};
// A store refused (20017) is answered 82013 and block 2 is given up (the
// store's note 2 in the source), in the place of a bare 10007.
constexpr Spec kStoringRows[] = {
    {20015, kStay, &M::StoreNext},             // A18
    {20016, &kBurning, &M::CloseStore},        // A19
    {20017, &kOpen, &M::StoreRefused},         // A70
    {21000, kStay, &M::StoreRetry},            // A16
    {20022, kStay, &M::Nothing},               // A01
    {20007, kStay, &M::HoldEnd},               // A71
    {20041, kStay, &M::ExchangeFinished},      // A56
};
constexpr Spec kBurningRows[] = {
    {20021, &kWritingBase, &M::WriteBaseConf}, // A24
    {20022, kStay, &M::Nothing},               // A01
    {20017, kStay, &M::Nothing},               // A01
    {20007, kStay, &M::HoldEnd},               // A71
    {20041, kStay, &M::ExchangeFinished},      // A56
};
constexpr Spec kWritingBaseRows[] = {
    {20022, &kOpen, &M::StoreFinished},        // A25
    {20017, kStay, &M::Nothing},               // A01
    {20007, kStay, &M::HoldEnd},               // A71
    {20041, kStay, &M::ExchangeFinished},      // A56
};
constexpr Spec kPartnerStartRequestedRows[] = {
    {20031, &kPartnerConfiguring, &M::BaseSystemGranted}, // A06
    {20032, &kOpen, &M::RefuseBaseSystem},     // A07
    {20010, kStay, &M::Nothing},               // A01
    {20007, &kClosed, &M::EndOfConnection},    // A47
    {20041, kStay, &M::ExchangeFinished},      // A56
};
constexpr Spec kPartnerConfiguringRows[] = {
    {20010, &kOpen, &M::BaseSystemDone},       // A36
    {20032, kStay, &M::Nothing},               // A01
    {20007, &kClosed, &M::EndOfConnection},    // A47
    {20041, kStay, &M::ExchangeFinished},      // A56
};
constexpr Spec kCheckSentRows[] = {
    {20011, &kOpen, &M::CheckPartnerDied},     // A95, A27 (note 7)
    {20046, &kOpen, &M::CheckEqual},           // A64
    {20047, &kOpen, &M::CheckDifferent},       // A65
    {20048, &kOpen, &M::NoConfCheckRed},       // A66
    {20041, &kOpen, &M::CheckNoPartner},       // A95
    {20058, &kOpen, &M::CheckNoPartner},       // A95
    {20042, kStay, &M::Nothing},               // A01
    {20007, &kClosed, &M::EndOfConnection},    // A47
};
constexpr Spec kCheckTransmitSentRows[] = {
    {20011, &kOpen, &M::CheckPartnerDied},     // A95, A27 (note 7)
    {20046, &kOpen, &M::CheckEqual},           // A64
    {20048, &kOpen, &M::NoConfCheckRed},       // A66
    {20041, &kOpen, &M::CheckNoPartner},       // A95
    {20058, &kOpen, &M::CheckNoPartner},       // A95
    {82003, &kStartRequested, &M::AskMasterControl}, // A35
    {20038, kStay, &M::TransmitReady},         // A54
    {20043, kStay, &M::Nothing},               // A01
    {20007, &kClosed, &M::EndOfConnection},    // A47
};
constexpr Spec kCheckReceivedRows[] = {
    {20046, &kOpen, &M::SendEqual},            // A68
    {20047, &kOpen, &M::SendDifferent},        // A73
    {20007, &kClosed, &M::EndOfConnection},    // A47
    {20041, kStay, &M::ExchangeFinished},      // A56
};
constexpr Spec kCheckTransmitReceivedRows[] = {
    {20046, &kOpen, &M::SendEqual},            // A68
    {20047, &kTransmitRequested, &M::TransmitRequest}, // A48
    {20007, &kClosed, &M::EndOfConnection},    // A47
    {20041, kStay, &M::ExchangeFinished},      // A56
};
constexpr Spec kTransmitRequestedRows[] = {
    {20011, &kOpen, &M::TransmitPartnerDied},  // A51, A27 (note 7)
    {20039, &kTransmitStarting, &M::TransmitStart}, // A52
    {20037, &kOpen, &M::TransmitRefused},      // A51
    {20040, &kOpen, &M::TransmitRefused},      // A51
    {20049, &kOpen, &M::TransmitAborted},      // A59
    {20036, kStay, &M::TriggerAbort},          // A72
    {20041, kStay, &M::TriggerAbort},          // A72
    {82012, kStay, &M::Nothing},               // A01
    {20007, &kClosed, &M::EndOfConnection},    // A47
};
// The rows TransmitStarting, TransmitObject and TransmitNext share.
constexpr Spec kTransmitShared[] = {
    {20036, kStay, &M::TriggerAbort},          // A72
    {20041, kStay, &M::TriggerAbort},          // A72
    {20049, &kOpen, &M::TransmitAborted},      // A59
    {20037, kStay, &M::Nothing},               // A01
    {20040, kStay, &M::Nothing},               // A01
    {82012, kStay, &M::Nothing},               // A01
    {20007, &kClosed, &M::EndOfConnection},    // A47
};
constexpr Spec kTransmitStartingRows[] = {
    {82005, &kTransmitObject, &M::TransmitObjects}, // A57
    {82006, kStay, &M::TriggerAbort},          // A72
};
constexpr Spec kTransmitObjectRows[] = {
    {20033, &kTransmitNext, &M::NextObject},   // A42
    {82009, kStay, &M::ObjectNext},            // A41
    {82010, kStay, &M::TriggerAbort},          // A72
};
constexpr Spec kTransmitNextRows[] = {
    {20034, &kTransmitObject, &M::ObjectStart}, // A43
    {20035, &kTransmitEnding, &M::TransmitEnd}, // A69
};
constexpr Spec kTransmitEndingRows[] = {
    {82012, &kOpen, &M::TransmitDone},         // A50
    {82008, kStay, &M::TriggerAbort},          // A72
    {82013, kStay, &M::TriggerAbort},          // A72
    {20036, kStay, &M::TriggerAbort},          // A72
    {20041, kStay, &M::TriggerAbort},          // A72
    {20049, &kOpen, &M::TransmitAborted},      // A59
    {20037, kStay, &M::Nothing},               // A01
    {20040, kStay, &M::Nothing},               // A01
    {20007, &kClosed, &M::EndOfConnection},    // A47
};
constexpr Spec kCompareObjectRows[] = {
    {20033, &kCompareNext, &M::NextObject},    // A42
    {82009, kStay, &M::ObjectNext},            // A41
    {20036, &kOpen, &M::CompareFailed},        // A94
    {20035, kStay, &M::Nothing},               // A01
    {20007, &kClosed, &M::EndOfConnection},    // A47
    {20041, kStay, &M::ExchangeFinished},      // A56
};
constexpr Spec kCompareNextRows[] = {
    {20034, &kCompareObject, &M::ObjectStart}, // A43
    {20035, &kOpen, &M::CompareDone},          // A40
    {20036, &kOpen, &M::CompareFailed},        // A94
    {20007, &kClosed, &M::EndOfConnection},    // A47
    {20041, kStay, &M::ExchangeFinished},      // A56
};
constexpr Spec kOlRedRequestedRows[] = {
    {20050, kStay, &M::TakeoverGranted},       // A77
    {20051, kStay, &M::TakeoverRefused},       // A76
    {20053, &kOlRedEnding, &M::TakeoverEnding}, // A80
    {20054, &kOlRedPartner, &M::TakeoverToPartner}, // A78
    {20052, &kOpen, &M::Nothing},              // A01
    {82028, kStay, &M::Nothing},               // A01
    {20007, &kClosed, &M::EndOfConnection},    // A47
    {20041, kStay, &M::ExchangeFinished},      // A56
};
constexpr Spec kOlRedPartnerRows[] = {
    {82025, &kOlRedEnding, &M::TakeoverEnding}, // A80
    {82026, kStay, &M::TakeoverPartnerOnline}, // A82
    {82027, &kOlRedReceiving, &M::TakeoverReceiving}, // A79
    {20011, &kOlRedEnding, &M::TakeoverEndingPartnerDied}, // A81
    {20052, &kOpen, &M::Nothing},              // A01
    {82028, kStay, &M::Nothing},               // A01
    {20007, &kClosed, &M::EndOfConnection},    // A47
    {20041, kStay, &M::ExchangeFinished},      // A56
};
constexpr Spec kOlRedReceivingRows[] = {
    {82009, kStay, &M::OlRedConfOk},           // A89
    {82028, &kOlRedStoring, &M::TakeoverDataEnd}, // A84
    {82010, &kOlRedEnding, &M::TakeoverReceivingFailed}, // A88
    {20055, &kOlRedEnding, &M::TakeoverReceivingFailed}, // A88
    {20011, &kOlRedEnding, &M::TakeoverReceivingPartnerDied}, // A87
    {20005, kStay, &M::ResetMasterControl},    // A70
    {20052, &kOpen, &M::Nothing},              // A01
    {20007, &kClosed, &M::EndOfConnection},    // A47
    {20041, kStay, &M::ExchangeFinished},      // A56
};
constexpr Spec kOlRedStoringRows[] = {
    {82012, kStay, &M::TakeoverStore},         // A85
    {82013, kStay, &M::TakeoverStore},         // A85
    {20007, kStay, &M::TakeoverStoreEnd},      // A86
    {20011, kStay, &M::TakeoverStorePartnerDied}, // A90
    {20052, &kOpen, &M::Nothing},              // A01
    {82028, kStay, &M::Nothing},               // A01
    {20041, kStay, &M::ExchangeFinished},      // A56
};
constexpr Spec kOlRedEndingRows[] = {
    {82028, &kOpen, &M::TakeoverEndStore},     // A83
    {20052, &kOpen, &M::Nothing},              // A01
    {20007, kStay, &M::ResetMasterControl},    // A70
    {20041, kStay, &M::ResetMasterControl},    // A70
};

constexpr auto kStartTable = TOF_Join(&kStart, kStartRows);
constexpr auto kClosedTable = TOF_Join(&kClosed, kClosedRows);
constexpr auto kOpenRequestedTable = TOF_Join(&kOpenRequested, kOpenRequestedRows, kOpenRequestedShared);
constexpr auto kOpeningTable = TOF_Join(&kOpening, kOpeningRows, kOpenRequestedShared);
constexpr auto kPartnerOpeningTable = TOF_Join(&kPartnerOpening, kPartnerOpeningRows);
constexpr auto kOpenTable = TOF_Join(&kOpen, kOpenRows, kCommon);
constexpr auto kStartRequestedTable = TOF_Join(&kStartRequested, kStartRequestedRows, kCommon);
constexpr auto kConfiguringTable = TOF_Join(&kConfiguring, kConfiguringRows, kCommon);
constexpr auto kStoringTable = TOF_Join(&kStoring, kStoringRows, kCommon);
constexpr auto kBurningTable = TOF_Join(&kBurning, kBurningRows, kCommon);
constexpr auto kWritingBaseTable = TOF_Join(&kWritingBase, kWritingBaseRows, kCommon);
constexpr auto kPartnerStartRequestedTable =
    TOF_Join(&kPartnerStartRequested, kPartnerStartRequestedRows, kCommon);
constexpr auto kPartnerConfiguringTable =
    TOF_Join(&kPartnerConfiguring, kPartnerConfiguringRows, kCommon);
constexpr auto kCheckSentTable = TOF_Join(&kCheckSent, kCheckSentRows, kCommon);
constexpr auto kCheckTransmitSentTable = TOF_Join(&kCheckTransmitSent, kCheckTransmitSentRows, kCommon);
constexpr auto kCheckReceivedTable = TOF_Join(&kCheckReceived, kCheckReceivedRows, kCommon);
constexpr auto kCheckTransmitReceivedTable =
    TOF_Join(&kCheckTransmitReceived, kCheckTransmitReceivedRows, kCommon);
constexpr auto kTransmitRequestedTable = TOF_Join(&kTransmitRequested, kTransmitRequestedRows, kCommon);
constexpr auto kTransmitStartingTable =
    TOF_Join(&kTransmitStarting, kTransmitStartingRows, kTransmitShared, kCommon);
constexpr auto kTransmitObjectTable =
    TOF_Join(&kTransmitObject, kTransmitObjectRows, kTransmitShared, kCommon);
constexpr auto kTransmitNextTable = TOF_Join(&kTransmitNext, kTransmitNextRows, kTransmitShared, kCommon);
constexpr auto kTransmitEndingTable = TOF_Join(&kTransmitEnding, kTransmitEndingRows, kCommon);
constexpr auto kCompareObjectTable = TOF_Join(&kCompareObject, kCompareObjectRows, kCommon);
constexpr auto kCompareNextTable = TOF_Join(&kCompareNext, kCompareNextRows, kCommon);
constexpr auto kOlRedRequestedTable = TOF_Join(&kOlRedRequested, kOlRedRequestedRows, kCommon);
constexpr auto kOlRedPartnerTable = TOF_Join(&kOlRedPartner, kOlRedPartnerRows, kCommon);
constexpr auto kOlRedReceivingTable = TOF_Join(&kOlRedReceiving, kOlRedReceivingRows, kCommon);
constexpr auto kOlRedStoringTable = TOF_Join(&kOlRedStoring, kOlRedStoringRows, kCommon);
constexpr auto kOlRedEndingTable = TOF_Join(&kOlRedEnding, kOlRedEndingRows, kCommon);

constexpr State kStart(kStartTable.rows, PG_Manager::START);
constexpr State kClosed(kClosedTable.rows, PG_Manager::CLOSED);
constexpr State kOpenRequested(kOpenRequestedTable.rows, PG_Manager::OPEN_REQUESTED);
constexpr State kOpening(kOpeningTable.rows, PG_Manager::OPENING);
constexpr State kPartnerOpening(kPartnerOpeningTable.rows, PG_Manager::PARTNER_OPENING);
constexpr State kOpen(kOpenTable.rows, PG_Manager::OPEN);
constexpr State kStartRequested(kStartRequestedTable.rows, PG_Manager::START_REQUESTED);
constexpr State kConfiguring(kConfiguringTable.rows, PG_Manager::CONFIGURING);
constexpr State kStoring(kStoringTable.rows, PG_Manager::STORING);
constexpr State kBurning(kBurningTable.rows, PG_Manager::BURNING);
constexpr State kWritingBase(kWritingBaseTable.rows, PG_Manager::WRITING_BASE);
constexpr State kPartnerStartRequested(kPartnerStartRequestedTable.rows,
                                       PG_Manager::PARTNER_START_REQUESTED);
constexpr State kPartnerConfiguring(kPartnerConfiguringTable.rows, PG_Manager::PARTNER_CONFIGURING);
constexpr State kCheckSent(kCheckSentTable.rows, PG_Manager::CHECK_SENT);
constexpr State kCheckTransmitSent(kCheckTransmitSentTable.rows, PG_Manager::CHECK_TRANSMIT_SENT);
constexpr State kCheckReceived(kCheckReceivedTable.rows, PG_Manager::CHECK_RECEIVED);
constexpr State kCheckTransmitReceived(kCheckTransmitReceivedTable.rows,
                                       PG_Manager::CHECK_TRANSMIT_RECEIVED);
constexpr State kTransmitRequested(kTransmitRequestedTable.rows, PG_Manager::TRANSMIT_REQUESTED);
constexpr State kTransmitStarting(kTransmitStartingTable.rows, PG_Manager::TRANSMIT_STARTING);
constexpr State kTransmitObject(kTransmitObjectTable.rows, PG_Manager::TRANSMIT_OBJECT);
constexpr State kTransmitNext(kTransmitNextTable.rows, PG_Manager::TRANSMIT_NEXT);
constexpr State kTransmitEnding(kTransmitEndingTable.rows, PG_Manager::TRANSMIT_ENDING);
constexpr State kCompareObject(kCompareObjectTable.rows, PG_Manager::COMPARE_OBJECT);
constexpr State kCompareNext(kCompareNextTable.rows, PG_Manager::COMPARE_NEXT);
constexpr State kOlRedRequested(kOlRedRequestedTable.rows, PG_Manager::OL_RED_REQUESTED);
constexpr State kOlRedPartner(kOlRedPartnerTable.rows, PG_Manager::OL_RED_PARTNER);
constexpr State kOlRedReceiving(kOlRedReceivingTable.rows, PG_Manager::OL_RED_RECEIVING);
constexpr State kOlRedStoring(kOlRedStoringTable.rows, PG_Manager::OL_RED_STORING);
constexpr State kOlRedEnding(kOlRedEndingTable.rows, PG_Manager::OL_RED_ENDING);

constexpr uint32_t kMcSize = 16;
constexpr uint32_t kMcValueSize = 20;
constexpr uint32_t kMcForwardSize = 24;
constexpr uint32_t kLinkAddressSize = 40;
constexpr uint32_t kLinkOpenSize = 42;
constexpr uint32_t kSecondSize = 44;
constexpr uint32_t kSecondFlagOffset = 40;
constexpr uint32_t kWordOffset = 28;
constexpr uint32_t kFlagsWordOffset = 32;
constexpr uint32_t kPartitionsOffset = 32;
constexpr uint32_t kBaseConfOffset = 68;
constexpr uint16_t kCommandLinkAddress = 0x80;
constexpr uint16_t kCommandLinkOpen = 6;
constexpr uint16_t kCommandLinkClose = 8;
constexpr uint16_t kSeenBits = PG_Route::SeenFirst | PG_Route::SeenSecond;
// The link's open parameters: window, timeouts, retries (the fifth is half
// the first).
constexpr uint16_t kLinkParameters[] = {4, 6000, 10, 3000, 4 / 2, 20};

static_assert(kBaseConfOffset + MC_BaseConfig::RECORD_SIZE == PG_Manager::CHECK_SIZE,
              "the check data ends with the base configuration record");

uint32_t WordAt(const OseBaseMessage* msg, uint32_t offset)
{
    uint32_t value = 0;
    if (msg && msg->messageLength >= offset + 4)
        std::memcpy(&value, reinterpret_cast<const uint8_t*>(msg) + offset, 4);
    return value;
}

void PutWord(OseBaseMessage* msg, uint32_t offset, uint32_t value)
{
    std::memcpy(reinterpret_cast<uint8_t*>(msg) + offset, &value, 4);
}

// A new message of `size` bytes with its length at 26 (the twin link reads it).
PG_PadtMsg* NewPadt(uint32_t size, uint32_t signal)
{
    auto* msg = static_cast<PG_PadtMsg*>(Sys::AllocMsg(size, signal));
    msg->hdlcLen = static_cast<uint16_t>(size);
    msg->command = PG_Padt::CommandData;
    return msg;
}

} // namespace

PG_Manager::PG_Manager(PG_Task& task, PG_FlashIf& flash)
    : iTask(task), iFlash(flash), iMachine{this, &kStart}
{
}

PG_Manager::~PG_Manager()
{
    FreePending();
}

uint16_t PG_Manager::GetStateNumber() const
{
    return iMachine.current->GetNumber();
}

uint32_t PG_Manager::GetStateClass() const
{
    const State* state = iMachine.current;
    if (state == &kStart || state == &kClosed || state == &kPartnerOpening)
        return 0;
    if (state == &kOpenRequested)
        return 1;
    if (state == &kOpening)
        return 2;
    return 3;
}

bool PG_Manager::LongEnough(const OseBaseMessage* msg) const
{
    uint32_t need = 0;
    switch (msg->sig_no) {
    case 20000: case 20001: case 20003: case 20004: case 20006:
    case 20038: case 20039: case 20040: case 20041:
        need = PARTNER_SIZE;
        break;
    case 20046: case 20047: case 20048: case 20056: case 20057:
        need = PARTNER_WORD_SIZE;
        break;
    case 20044: case 20045:
        need = CHECK_SIZE;
        break;
    case PG_Sig::PartnerFound:
        need = 20; // the found id at byte 16
        break;
    default:
        return true;
    }
    if (msg->messageLength >= need)
        return true;
    DiagSysLog::Report(PG_Event::ShortMessage, DIAG_WARN, msg->sig_no, msg->messageLength,
                       msg->sender, GetStateNumber());
    return false;
}

void PG_Manager::Trigger(OseBaseMessage** msg)
{
    if (!LongEnough(*msg)) {
        Sys::FreeMsg(msg);
        return;
    }
    // The programming task passes only expiries of the current run.
    const uint32_t signal =
        (*msg)->sig_no == SysSig::TimerExpiry ? PG_Sig::ManagerTimer : (*msg)->sig_no;
    Run(signal, msg);
}

void PG_Manager::Event(uint32_t signal)
{
    Run(signal, nullptr);
}

void PG_Manager::Run(uint32_t signal, OseBaseMessage** msg)
{
    if (!msg || !*msg)
        iTask.TraceEvent(PG_Task::Target::Manager, signal);
    OseBaseMessage* none = nullptr;
    iMachine.current->Trigger(signal, msg ? msg : &none, iMachine);
}

// --- Helpers ---

void PG_Manager::KeepRequester(const OseBaseMessage* msg)
{
    if (!msg || msg->messageLength < sizeof(PG_PadtMsg))
        return;
    const PG_ReplySet reply = PG_ReplySet::Of(msg);
    iRouteFlags = reply.routeFlags;
    iRequestTag = reply.requestTag;
    iRemotePid = reply.remotePid;
}

void PG_Manager::Answer(uint32_t signal, uint16_t command)
{
    iTask.Answer(signal, PG_ReplySet{iRouteFlags, iRequestTag, iRemotePid}, command);
}

void PG_Manager::AnswerRequest(OseBaseMessage** msg, uint32_t signal, uint16_t command)
{
    if (!*msg || (*msg)->messageLength < sizeof(PG_PadtMsg)) {
        Sys::FreeMsg(msg);
        Answer(signal, command);
        return;
    }
    auto* answer = static_cast<PG_PadtMsg*>(*msg);
    answer->sig_no = signal;
    answer->command = command;
    iTask.RouteAnswer(msg);
}

void PG_Manager::SendTo(OseBaseMessage** msg, uint32_t receiver)
{
    // A task that does not run takes nothing (component tests without it).
    if (receiver == 0) {
        Sys::FreeMsg(msg);
        return;
    }
    Sys::Send(msg, Sys::CurrentThreadId(), receiver);
}

void PG_Manager::ToMasterControl(uint32_t signal)
{
    OseBaseMessage* msg = Sys::AllocMsg(kMcSize, signal);
    SendTo(&msg, gMCMasterControlProcessId);
}

void PG_Manager::ToMasterControlValue(uint32_t signal, uint32_t value)
{
    OseBaseMessage* msg = Sys::AllocMsg(kMcValueSize, signal);
    PutWord(msg, 16, value);
    SendTo(&msg, gMCMasterControlProcessId);
}

void PG_Manager::AskMasterControlFor(uint32_t signal, uint32_t granted, uint32_t refused)
{
    OseBaseMessage* ask = Sys::AllocMsg(kMcForwardSize, signal);
    PutWord(ask, 16, granted);
    PutWord(ask, 20, refused);
    SendTo(&ask, gMCMasterControlProcessId);
}

void PG_Manager::ToPartner(uint32_t signal)
{
    OseBaseMessage* msg = NewPadt(PARTNER_SIZE, signal);
    NLH_HSRLinkHandler::SendToRemote(&msg, Asker());
}

uint32_t PG_Manager::Asker() const
{
    return iTask.GetPartnerId() != 0 ? iTask.GetPartnerId() : iHuntedId;
}

void PG_Manager::ToPartnerWord(uint32_t signal, uint32_t word)
{
    OseBaseMessage* msg = NewPadt(PARTNER_WORD_SIZE, signal);
    PutWord(msg, kWordOffset, word);
    NLH_HSRLinkHandler::SendToRemote(&msg, Asker());
}

void PG_Manager::PadtToPartner(uint32_t signal, uint16_t routeFlags, uint16_t requestTag)
{
    PG_PadtMsg* msg = NewPadt(sizeof(PG_PadtMsg), signal);
    msg->remotePid = iTask.GetPartnerId();
    msg->routeFlags = routeFlags & static_cast<uint16_t>(~kSeenBits);
    msg->requestTag = requestTag;
    OseBaseMessage* out = msg;
    iTask.RouteAnswer(&out);
}

void PG_Manager::ToAllObjects(uint32_t signal)
{
    for (uint32_t confNo = 0; confNo < NR_PG_CONF_OBJECTS; ++confNo)
        iTask.ConfObject(confNo).Run(signal);
}

void PG_Manager::SecondToObject(uint32_t signal, OseBaseMessage** msg)
{
    if (iActDir >= NR_PG_CONF_OBJECTS) {
        // All three are done: a late acknowledgement has no object.
        if (msg)
            Sys::FreeMsg(msg);
        return;
    }
    auto* second = NewPadt(kSecondSize, signal);
    if (msg && *msg) {
        const uint32_t copy = std::min<uint32_t>((*msg)->messageLength, kSecondSize);
        std::memcpy(reinterpret_cast<uint8_t*>(second) + sizeof(OseBaseMessage),
                    reinterpret_cast<const uint8_t*>(*msg) + sizeof(OseBaseMessage),
                    copy - sizeof(OseBaseMessage));
        Sys::FreeMsg(msg);
        second->hdlcLen = static_cast<uint16_t>(kSecondSize);
        second->command = PG_Padt::CommandData;
    } else {
        second->remotePid = iRemotePid;
        second->routeFlags = iRouteFlags;
        second->requestTag = iRequestTag;
    }
    second->confNo = static_cast<uint16_t>(iActDir);
    const uint16_t flag = iTransmitFlag;
    std::memcpy(reinterpret_cast<uint8_t*>(second) + kSecondFlagOffset, &flag, 2);
    OseBaseMessage* out = second;
    iTask.ConfObject(iActDir).Run(signal, &out);
    Sys::FreeMsg(&out);
}

void PG_Manager::Info(uint32_t event, uint32_t line, uint32_t p2)
{
    DiagSysLog::Report(event, DIAG_INFO, line, p2, 0, 0);
}

void PG_Manager::Warn(uint32_t event, uint32_t line, uint32_t p2)
{
    DiagSysLog::Report(event, DIAG_WARN, line, p2, iFlags, GetStateNumber());
}

uint8_t PG_Manager::OwnStateByte() const
{
    return MC_BaseConfig::Get().phase;
}

bool PG_Manager::Alone() const
{
    return MC_BaseConfig::Get().monoFlag != 0;
}

void PG_Manager::Hunt()
{
    if (!Alone())
        iTask.HuntPartner();
}

void PG_Manager::FreePending()
{
    Sys::FreeMsg(&iPending_p);
}

// --- Opening and closing a connection ---

void PG_Manager::Nothing(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
}

void PG_Manager::OpenRequest(OseBaseMessage** msg)
{
    KeepRequester(*msg);
    iRequesterAddress = 0;
    if (*msg)
        PG_ReadConfMsgId(*msg, iRequesterAddress);
    Sys::FreeMsg(msg);
    if (iTask.GetPartnerId() != 0) {
        Info(PG_Event::Opening, __LINE__, 0);
        ToPartner(PG_MgrSig::PartnerOpen);
        return;
    }
    Info(PG_Event::Opening, __LINE__, 1);
    Run(PG_MgrSig::OpenAccepted, nullptr);
}

void PG_Manager::PartnerOpenAccept(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Info(PG_Event::PartnerOpenAccepted, __LINE__);
    iFlags = 0;
    ToPartner(PG_MgrSig::OpenAccepted);
}

void PG_Manager::OpenAccepted(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    ++iOpenCounter;
    iRemotePid += iOpenCounter;

    auto* address =
        static_cast<PG_PadtMsg*>(Sys::AllocMsg(kLinkAddressSize, PG_OutSig::LinkAddress));
    address->command = kCommandLinkAddress;
    address->hdlcLen = kLinkAddressSize;
    address->routeFlags = iRouteFlags;
    address->remotePid = iRemotePid;
    address->requestTag = iRequestTag;
    std::memcpy(reinterpret_cast<uint8_t*>(address) + PG_PADT_CONF_MSG_ID_OFFSET,
                &iRequesterAddress, 4);
    OseBaseMessage* out = address;
    SendTo(&out, gPGLinkHandlerProcessId);

    auto* open = static_cast<PG_PadtMsg*>(Sys::AllocMsg(kLinkOpenSize, PG_OutSig::LinkOpen));
    open->command = kCommandLinkOpen;
    open->hdlcLen = kLinkOpenSize;
    // In host order: the link layer reads a local open request so (note 5).
    Sys_WriteCursor parameters(reinterpret_cast<uint8_t*>(open) + PG_PADT_ROUTE_FLAGS_OFFSET,
                               kLinkOpenSize - PG_PADT_ROUTE_FLAGS_OFFSET);
    for (uint16_t value : kLinkParameters)
        parameters.WriteU16LE(value);
    out = open;
    SendTo(&out, gPGLinkHandlerProcessId);

    Run(PG_MgrSig::LinkOpened, nullptr);
    Answer(PG_MgrSig::LinkOpened);
}

void PG_Manager::OpeningPartnerLost(OseBaseMessage** msg)
{
    iHuntedId = 0;
    iTask.SetPartnerId(0);
    Hunt();
    OpenAccepted(msg);
}

void PG_Manager::RefusePartnerOpen(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Warn(PG_Event::PartnerOpenNok, __LINE__);
    ToPartner(PG_MgrSig::PartnerOpenRefused);
}

void PG_Manager::Opened(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Info(PG_Event::OpenDone, __LINE__);
    iFlags |= FLAG_OPEN;
    ToPartner(PG_MgrSig::PartnerOpened);
}

void PG_Manager::OpenedByPartner(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Info(PG_Event::OpenedByPartner, __LINE__);
    iFlags |= FLAG_OPEN | FLAG_PARTNER;
}

void PG_Manager::OpenRefused(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Warn(PG_Event::OpenNok, __LINE__);
    // With the requester's address at 36, as the open request had it: the
    // refusal of a tool travels without a link, to that address.
    auto* answer = static_cast<PG_PadtMsg*>(Sys::AllocMsg(kLinkAddressSize, PG_Padt::OpenNok));
    answer->remotePid = iRemotePid;
    answer->command = PG_Padt::CommandOpenNok;
    answer->hdlcLen = kLinkAddressSize;
    answer->routeFlags = iRouteFlags;
    answer->requestTag = iRequestTag;
    PG_WriteConfMsgId(answer, iRequesterAddress);
    OseBaseMessage* out = answer;
    iTask.RouteAnswer(&out);
}

void PG_Manager::OpeningLinkLost(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Warn(PG_Event::OpenLinkLost, __LINE__);
    ToPartner(PG_MgrSig::PartnerLinkClosed);
}

void PG_Manager::CloseLink(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    auto* close = static_cast<PG_PadtMsg*>(Sys::AllocMsg(sizeof(PG_PadtMsg), PG_OutSig::LinkClose));
    close->command = kCommandLinkClose;
    close->hdlcLen = sizeof(PG_PadtMsg);
    OseBaseMessage* out = close;
    SendTo(&out, gPGLinkHandlerProcessId);
}

void PG_Manager::LinkClosed(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (iFlags & FLAG_PARTNER)
        return;
    Info(PG_Event::LinkClosed, __LINE__);
    ToPartner(PG_MgrSig::PartnerLinkClosed);
    iFlags &= static_cast<uint8_t>(~FLAG_OPEN);
    if (iFlags == 0)
        Run(PG_MgrSig::EndOfConnection, nullptr);
}

void PG_Manager::PartnerLinkClosed(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    // Only a connection that follows the partner's ends with it (note 9).
    if (!(iFlags & FLAG_PARTNER))
        return;
    Info(PG_Event::PartnerLinkClosed, __LINE__);
    iFlags &= static_cast<uint8_t>(~(FLAG_OPEN | FLAG_PARTNER));
    if (iFlags == 0)
        Run(PG_MgrSig::EndOfConnection, nullptr);
}

void PG_Manager::ClearFlags(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iFlags = 0;
}

void PG_Manager::EndWork(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if ((iFlags & FLAG_OPEN) && !(iFlags & FLAG_PARTNER))
        CloseLink(msg);
    Info(PG_Event::Ended, __LINE__);
    Run(PG_MgrSig::EndOfConnection, nullptr);
}

void PG_Manager::TriggerEndWork(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Run(PG_MgrSig::EndWork, nullptr);
}

void PG_Manager::EndIfIdle(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (iFlags == 0)
        Run(PG_MgrSig::EndOfConnection, nullptr);
}

void PG_Manager::EndOfConnection(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iTask.BaseSystemObject().Event(PG_BaseSig::ConnectionEnded);
    ToAllObjects(PG_ObjSig::Reset);
    iFlags = 0;
    ToMasterControl(PG_OutSig::McDone);
    ToMasterControl(PG_OutSig::McTakeoverDone);
    iNotifyKind = 0;
}

void PG_Manager::ExchangeFinished(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iFlags &= static_cast<uint8_t>(~FLAG_EXCHANGE);
    if (iFlags == 0)
        Run(PG_MgrSig::EndOfConnection, nullptr);
}

// --- Configuration start and end ---

void PG_Manager::AskMasterControl(OseBaseMessage** msg)
{
    KeepRequester(*msg);
    Sys::FreeMsg(msg);
    AskMasterControlFor(PG_OutSig::McForwardStart, PG_MgrSig::StartGranted,
                        PG_MgrSig::StartRefused);
}

void PG_Manager::StartGranted(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Info(PG_Event::Started, __LINE__);
    iNotifyKind = 1;
    ToAllObjects(PG_ObjSig::Start);
    Answer(PG_Padt::ConfigurStarted);
}

void PG_Manager::StartRefused(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Warn(PG_Event::StartRefused, __LINE__);
    Answer(PG_Padt::ConfigurStartNok);
}

void PG_Manager::StartAborted(OseBaseMessage** msg)
{
    const uint32_t signal = (msg && *msg) ? (*msg)->sig_no : PG_MgrSig::ExchangeFinished;
    AbortStart(msg, signal);
}

void PG_Manager::AbortStart(OseBaseMessage** msg, uint32_t signal)
{
    Sys::FreeMsg(msg);
    ToMasterControl(PG_OutSig::McDone);
    iNotifyKind = 0;
    Answer(PG_Padt::ConfigurStartNok);
    // Once more, in Open.
    Run(signal, nullptr);
}

void PG_Manager::ConfigurationEnd(OseBaseMessage** msg)
{
    KeepRequester(*msg);
    ToAllObjects(PG_ObjSig::End);
    Info(PG_Event::ConfEnd, __LINE__);
    Run(PG_Padt::Store, msg);
}

void PG_Manager::ResetMasterControl(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    ToMasterControl(PG_OutSig::McReset);
}

// --- Store ---

void PG_Manager::StoreStart(OseBaseMessage** msg)
{
    KeepRequester(*msg);
    Sys::FreeMsg(msg);
    uint64_t sum = 0;
    for (uint32_t confNo = 0; confNo < NR_PG_CONF_OBJECTS; ++confNo) {
        iSizes[confNo] = iTask.ConfObject(confNo).DoGetFlashSize();
        sum += iSizes[confNo];
    }
    iActDir = 0;
    if (iFlash.GetBlockSize(2) < sum) {
        // StoreRefused answers 82013; block 2 and the image stay as they are.
        Run(PG_MgrSig::StoreRefused, nullptr);
        return;
    }
    const auto size = static_cast<uint32_t>(sum);
    iFlash.SetBlock(2, iFlash.GetConfigAreaEnd() - size, size);
    if (!OpenStore()) {
        if (iTimer.GetTargetTask() == 0)
            iTimer.Create(Sys::CurrentThreadId());
        iTimer.Start(STORE_RETRY_MS, false, PG_Sig::ManagerTimer, 0, 0);
    }
}

bool PG_Manager::OpenStore()
{
    if (iFlash.Open(2, PG_FlashIf::MODE_WRITE) != PG_FlashIf::FL_OK)
        return false;
    iFlash.ResetRWCounter();
    iTask.ConfObject(iActDir).Run(PG_ObjSig::Store);
    return true;
}

void PG_Manager::StoreRetry(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (OpenStore())
        iTimer.Stop();
    else
        iTimer.Start(STORE_RETRY_MS, false, PG_Sig::ManagerTimer, 0, 0);
}

void PG_Manager::StoreNext(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    const uint32_t written = iFlash.GetRWCounter();
    if (iActDir >= NR_PG_CONF_OBJECTS || written != iSizes[iActDir]) {
        // The partition table would not match what lies in block 2 (note 1).
        DiagSysLog::Report(PG_Event::StoreSizeMismatch, DIAG_WARN, __LINE__, iActDir,
                           iActDir < NR_PG_CONF_OBJECTS ? iSizes[iActDir] : 0, written);
        iMachine.current = &kOpen;
        StoreFailed();
        return;
    }
    ++iActDir;
    if (iActDir < NR_PG_CONF_OBJECTS) {
        iFlash.ResetRWCounter();
        iTask.ConfObject(iActDir).Run(PG_ObjSig::Store);
        return;
    }
    Run(PG_MgrSig::AllStored, nullptr);
}

void PG_Manager::StoreRefused(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    StoreFailed();
}

void PG_Manager::StoreFailed()
{
    // The requester hears of it, and block 2 is not left open (note 2).
    iTimer.Stop();
    if (iFlash.GetState() == PG_FlashIf::IF_WRITING)
        iFlash.Abandon();
    Warn(PG_Event::StoreNok, __LINE__);
    Answer(PG_Padt::StoreNok);
    ToMasterControl(PG_OutSig::McReset);
    StoreEnded();
}

void PG_Manager::CloseStore(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iFlash.Close(PG_MgrSig::BufferBurnt);
}

void PG_Manager::WriteBaseConf(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    // The partitions are laid out over what was burnt before the system
    // block that holds their table is written (note 3).
    iFlash.BuildPartitionTable(iSizes, NR_PG_CONF_OBJECTS);
    if (iFlash.DoFlashBaseConf(PG_MgrSig::BaseConfWritten) != PG_FlashIf::FL_OK) {
        iMachine.current = &kOpen;
        StoreFailed();
    }
}

void PG_Manager::StoreFinished(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (iNotifyKind == 1)
        ToMasterControl(PG_OutSig::McDone);
    else if (iNotifyKind == 2)
        ToMasterControl(PG_OutSig::McTakeoverDone);
    iNotifyKind = 0;
    Info(PG_Event::StoreDone, __LINE__);
    Answer(PG_Padt::Stored);
    StoreEnded();
}

void PG_Manager::StoreEnded()
{
    const uint32_t pending = iPendingSignal;
    iPendingSignal = 0;
    if (pending != 0)
        Run(pending, nullptr);
}

void PG_Manager::HoldEnd(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iPendingSignal = PG_MgrSig::EndOfConnection;
}

// --- Base-system download ---

void PG_Manager::BaseSystemGranted(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iNotifyKind = 1;
    iTask.BaseSystemObject().Event(PG_BaseSig::OpenBlock);
}

void PG_Manager::BaseSystemDone(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    ToMasterControl(PG_OutSig::McDone);
    iNotifyKind = 0;
}

void PG_Manager::RefuseBaseSystem(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iTask.BaseSystemObject().Event(PG_BaseSig::Refuse);
}

// --- Requests in the wrong state ---

void PG_Manager::RefuseOpen(OseBaseMessage** msg)
{
    Warn(PG_Event::OpenNok, __LINE__);
    AnswerRequest(msg, PG_Padt::OpenNok, PG_Padt::CommandOpenNok);
}

void PG_Manager::RefuseStart(OseBaseMessage** msg)
{
    Warn(PG_Event::StartNok, __LINE__);
    AnswerRequest(msg, PG_Padt::ConfigurStartNok);
}

void PG_Manager::RefuseEnd(OseBaseMessage** msg)
{
    AnswerRequest(msg, PG_Padt::ConfigurEndNok);
}

void PG_Manager::RefuseStore(OseBaseMessage** msg)
{
    Warn(PG_Event::StoreNok, __LINE__);
    AnswerRequest(msg, PG_Padt::StoreNok);
}

void PG_Manager::RefuseCompare(OseBaseMessage** msg)
{
    Warn(PG_Event::CompareNok, __LINE__);
    AnswerRequest(msg, PG_Padt::CompareNotNow);
}

void PG_Manager::RefuseTransmit(OseBaseMessage** msg)
{
    Warn(PG_Event::TransmitNok, __LINE__);
    AnswerRequest(msg, PG_Padt::TransmitToRedNok);
}

void PG_Manager::RefuseTakeover(OseBaseMessage** msg)
{
    Warn(PG_Event::TakeoverNok, __LINE__);
    AnswerRequest(msg, OwnStateByte() == 2 ? PG_Padt::OlRedRefusedOnline : PG_Padt::OlRedRefused);
}

// --- The second sequence: compare and transmit ---

void PG_Manager::CompareStart(OseBaseMessage** msg)
{
    Info(PG_Event::CompareStart, __LINE__);
    KeepRequester(*msg);
    Sys::FreeMsg(msg);
    iActDir = 0;
    iTransmitFlag = 0;
    SecondToObject(PG_ObjSig::SecondStart, nullptr);
}

void PG_Manager::CompareDone(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Info(PG_Event::CompareDone, __LINE__);
    Answer(PG_Padt::CompareDone);
}

void PG_Manager::CompareFailed(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Warn(PG_Event::CompareFailed, __LINE__);
    Answer(PG_Padt::CompareNok);
}

void PG_Manager::ObjectNext(OseBaseMessage** msg)
{
    KeepRequester(*msg);
    SecondToObject(PG_ObjSig::SecondNext, msg);
}

void PG_Manager::NextObject(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    ++iActDir;
    Run(iActDir < NR_PG_CONF_OBJECTS ? PG_MgrSig::NextObject : PG_MgrSig::ObjectsDone, nullptr);
}

void PG_Manager::ObjectStart(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    SecondToObject(PG_ObjSig::SecondStart, nullptr);
}

void PG_Manager::TransmitRequest(OseBaseMessage** msg)
{
    FreePending();
    // An 82020 is answered at the end; a verdict of the partner (20047,
    // triggered without a message) is answered with the new verdict.
    if (msg && *msg && (*msg)->sig_no == PG_Padt::TransmitToRed)
        std::swap(iPending_p, *msg);
    Sys::FreeMsg(msg);
    if (iTask.GetPartnerId() == 0)
        Run(PG_MgrSig::NoPartnerForTransmit, nullptr);
    else
        ToPartner(PG_MgrSig::TransmitWanted);
}

void PG_Manager::FinishTransmit(bool ok)
{
    if (iPending_p) {
        OseBaseMessage* answer = iPending_p;
        iPending_p = nullptr;
        AnswerRequest(&answer, ok ? PG_Padt::TransmitDone : PG_Padt::TransmitToRedNok);
        return;
    }
    ToPartnerWord(ok ? PG_MgrSig::CheckEqual : PG_MgrSig::CheckDifferent, OwnStateByte());
}

void PG_Manager::TransmitDone(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Info(PG_Event::TransmitDone, __LINE__);
    FinishTransmit(true);
    ToPartner(PG_MgrSig::ExchangeFinished);
    Run(PG_MgrSig::ExchangeFinished, nullptr);
}

void PG_Manager::TransmitRefused(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Warn(PG_Event::TransmitNok, __LINE__);
    FinishTransmit(false);
}

void PG_Manager::TransmitPartnerDied(OseBaseMessage** msg)
{
    Warn(PG_Event::TransmitNok, __LINE__);
    // A transmit asked for by the partner's verdict has nobody to answer.
    if (iPending_p)
        FinishTransmit(false);
    PartnerDied(msg);
}

void PG_Manager::TransmitStart(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iFlags |= FLAG_EXCHANGE;
    const auto* pending = static_cast<const PG_PadtMsg*>(iPending_p);
    PadtToPartner(PG_Padt::ConfigurStart, pending ? pending->routeFlags : 0,
                  pending ? pending->requestTag : 0);
}

void PG_Manager::TakeExchange(OseBaseMessage** msg)
{
    iFlags |= FLAG_EXCHANGE;
    const uint32_t signal = (*msg) ? (*msg)->sig_no : 0;
    if (signal != 0)
        Run(signal, msg);
    Sys::FreeMsg(msg);
}

void PG_Manager::TransmitReady(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    ToPartner(PG_MgrSig::TransmitReady);
    iFlags |= FLAG_EXCHANGE;
}

void PG_Manager::TransmitBusy(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    ToPartner(PG_MgrSig::TransmitBusy);
}

void PG_Manager::TransmitObjects(OseBaseMessage** msg)
{
    Info(PG_Event::TransmitStart, __LINE__);
    KeepRequester(*msg);
    Sys::FreeMsg(msg);
    iActDir = 0;
    iTransmitFlag = 1;
    SecondToObject(PG_ObjSig::SecondStart, nullptr);
}

void PG_Manager::TransmitAborted(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Warn(PG_Event::TransmitNok, __LINE__);
    ToPartner(PG_MgrSig::ExchangeFinished);
    FinishTransmit(false);
    ToAllObjects(PG_ObjSig::Reset);
    Run(PG_MgrSig::ExchangeFinished, nullptr);
}

void PG_Manager::TransmitEnd(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    const auto* pending = static_cast<const PG_PadtMsg*>(iPending_p);
    PadtToPartner(PG_Padt::ConfigurEnd, pending ? pending->routeFlags : 0,
                  pending ? pending->requestTag : 0);
}

void PG_Manager::TriggerAbort(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Run(PG_MgrSig::TransmitAbort, nullptr);
}

// --- The check against the partner ---

void PG_Manager::CheckBusy(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Warn(PG_Event::Busy, __LINE__, 0);
    ToMasterControl(PG_OutSig::McCheckBusy);
}

void PG_Manager::CheckDataBusy(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Warn(PG_Event::Busy, __LINE__, 0);
    ToPartnerWord(PG_MgrSig::PartnerBusy, OwnStateByte());
}

void PG_Manager::SendCheckData(uint32_t signal, OseBaseMessage** msg)
{
    const uint32_t word = WordAt(*msg, 16);
    Sys::FreeMsg(msg);
    if (iTask.GetPartnerId() == 0) {
        Run(PG_MgrSig::CheckNoPartner, nullptr);
        return;
    }
    PG_PadtMsg* check = NewPadt(CHECK_SIZE, signal);
    auto* bytes = reinterpret_cast<uint8_t*>(check);
    PutWord(check, kWordOffset, word);
    for (uint32_t partition = 0; partition < NR_PG_CONF_OBJECTS; ++partition) {
        PG_FlashIf::Partition entry;
        iFlash.GetPartition(partition, entry);
        const uint32_t at = kPartitionsOffset + partition * 12;
        PutWord(check, at, entry.offset);
        PutWord(check, at + 4, entry.length);
        PutWord(check, at + 8, entry.crc);
    }
    MC_BaseConfig::WriteStoredRecord(bytes + kBaseConfOffset);
    OseBaseMessage* out = check;
    NLH_HSRLinkHandler::SendToRemote(&out, iTask.GetPartnerId());
}

void PG_Manager::SendCheck(OseBaseMessage** msg)
{
    SendCheckData(PG_MgrSig::CheckData, msg);
}

void PG_Manager::SendCheckTransmit(OseBaseMessage** msg)
{
    SendCheckData(PG_MgrSig::CheckDataTransmit, msg);
}

void PG_Manager::ComparePartner(OseBaseMessage** msg)
{
    bool equal = true;
    for (uint32_t partition = 0; partition < NR_PG_CONF_OBJECTS; ++partition) {
        PG_FlashIf::Partition entry;
        iFlash.GetPartition(partition, entry);
        const uint32_t at = kPartitionsOffset + partition * 12;
        equal = equal && WordAt(*msg, at + 4) == entry.length && WordAt(*msg, at + 8) == entry.crc;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(*msg);
    equal = MC_BaseConfig::MatchesPartner(bytes + kBaseConfOffset,
                                          (*msg)->messageLength - kBaseConfOffset) &&
            equal;
    Sys::FreeMsg(msg);
    Run(equal ? PG_MgrSig::CheckEqual : PG_MgrSig::CheckDifferent, nullptr);
}

void PG_Manager::CheckEqual(OseBaseMessage** msg)
{
    ToMasterControlValue(PG_OutSig::McCheckEqual, WordAt(*msg, kWordOffset));
    Sys::FreeMsg(msg);
    Run(PG_MgrSig::ExchangeFinished, nullptr);
}

void PG_Manager::CheckDifferent(OseBaseMessage** msg)
{
    ToMasterControlValue(PG_OutSig::McCheckDifferent, WordAt(*msg, kWordOffset));
    Sys::FreeMsg(msg);
    Run(PG_MgrSig::ExchangeFinished, nullptr);
}

void PG_Manager::NoConfCheckRed(OseBaseMessage** msg)
{
    // The row runs only for the partner's message (checked for its length).
    const uint32_t partnerState = WordAt(*msg, kWordOffset);
    Sys::FreeMsg(msg);
    ToMasterControlValue(PG_OutSig::McPartnerBusy, partnerState);
    Warn(PG_Event::Busy, __LINE__, partnerState);
    Run(PG_MgrSig::ExchangeFinished, nullptr);
}

void PG_Manager::SendEqual(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    ToPartnerWord(PG_MgrSig::CheckEqual, OwnStateByte());
    Run(PG_MgrSig::ExchangeFinished, nullptr);
}

void PG_Manager::SendDifferent(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    ToPartnerWord(PG_MgrSig::CheckDifferent, OwnStateByte());
    Run(PG_MgrSig::ExchangeFinished, nullptr);
    FreePending();
}

void PG_Manager::CheckNoPartner(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    ToMasterControl(PG_OutSig::McNoPartner);
    Run(PG_MgrSig::ExchangeFinished, nullptr);
}

void PG_Manager::CheckPartnerDied(OseBaseMessage** msg)
{
    // The check ends first: a check that opened the connection for itself
    // ends it there, and the partner's death then finds no exchange to end.
    CheckNoPartner(msg);
    PartnerDied(msg);
}

// --- Online takeover ---

void PG_Manager::AskTakeover(OseBaseMessage** msg)
{
    KeepRequester(*msg);
    Sys::FreeMsg(msg);
    AskMasterControlFor(PG_OutSig::McForwardTakeover, PG_MgrSig::TakeoverGranted,
                        PG_MgrSig::TakeoverRefused);
}

void PG_Manager::TakeoverRefused(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Warn(PG_Event::TakeoverNok, __LINE__);
    Answer(PG_Padt::OlRedRefused);
    Run(PG_MgrSig::TakeoverBack, nullptr);
}

void PG_Manager::TakeoverGranted(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iNotifyKind = 2;
    const bool seen = (iRouteFlags & kSeenBits) != 0;
    const bool partner = iTask.GetPartnerId() != 0;
    if (partner && seen) {
        Run(PG_MgrSig::TakeoverFromPartner, nullptr);
        return;
    }
    if (!seen)
        iFlags |= FLAG_EXCHANGE;
    Run(PG_MgrSig::TakeoverHere, nullptr);
    if (!partner && !seen)
        Run(PG_MgrSig::ExchangeFinished, nullptr);
}

void PG_Manager::TakeoverToPartner(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    PadtToPartner(PG_Padt::OlRedTakeover, iRouteFlags, iRequestTag);
}

void PG_Manager::TakeoverReceiving(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Info(PG_Event::Takeover, __LINE__);
    Answer(PG_Padt::OlRedStarted);
    ToAllObjects(PG_ObjSig::TransferSaved);
}

void PG_Manager::TakeoverEnding(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Info(PG_Event::Takeover, __LINE__);
    Answer(PG_Padt::OlRedStarted);
    ToAllObjects(PG_ObjSig::Transfer);
}

void PG_Manager::TakeoverEndingPartnerDied(OseBaseMessage** msg)
{
    TakeoverEnding(msg);
    PartnerDied(msg);
}

void PG_Manager::TakeoverPartnerOnline(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Answer(PG_Padt::OlRedRefusedOnline);
    ToMasterControl(PG_OutSig::McTakeoverDone);
    iNotifyKind = 0;
    Run(PG_MgrSig::TakeoverBack, nullptr);
}

void PG_Manager::TakeoverEndStore(OseBaseMessage** msg)
{
    KeepRequester(*msg);
    ToAllObjects(PG_ObjSig::TransferEnd);
    iFlags &= static_cast<uint8_t>(~FLAG_EXCHANGE);
    Info(PG_Event::TakeoverStore, __LINE__);
    Run(PG_Padt::Store, msg);
}

void PG_Manager::TakeoverDataEnd(OseBaseMessage** msg)
{
    KeepRequester(*msg);
    ToAllObjects(PG_ObjSig::TransferEnd);
    if (!*msg || (*msg)->messageLength < sizeof(PG_PadtMsg)) {
        Sys::FreeMsg(msg);
        return;
    }
    auto* back = static_cast<PG_PadtMsg*>(*msg);
    back->routeFlags &= static_cast<uint16_t>(~kSeenBits);
    back->command = PG_Padt::CommandData;
    iTask.RouteAnswer(msg);
}

void PG_Manager::TakeoverStore(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Info(PG_Event::TakeoverStore, __LINE__);
    Run(PG_MgrSig::TakeoverBack, nullptr);
    PG_PadtMsg* store = NewPadt(sizeof(PG_PadtMsg), PG_Padt::Store);
    store->remotePid = iRemotePid;
    store->routeFlags = iRouteFlags;
    store->requestTag = iRequestTag;
    OseBaseMessage* out = store;
    Run(PG_Padt::Store, &out);
    Sys::FreeMsg(&out);
}

void PG_Manager::TakeoverStoreEnd(OseBaseMessage** msg)
{
    TakeoverStore(msg);
    Run(PG_MgrSig::EndOfConnection, nullptr);
}

void PG_Manager::TakeoverReceivingPartnerDied(OseBaseMessage** msg)
{
    ToAllObjects(PG_ObjSig::TransferDone);
    PartnerDied(msg);
}

void PG_Manager::TakeoverReceivingFailed(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    ToAllObjects(PG_ObjSig::TransferDone);
    ToPartner(PG_MgrSig::ExchangeFinished);
}

void PG_Manager::OlRedConfOk(OseBaseMessage** msg)
{
    // confNo comes from the other process: checked, never trusted.
    const auto* padt = static_cast<const PG_PadtMsg*>(*msg);
    if (padt->messageLength < sizeof(PG_PadtMsg) || padt->confNo >= NR_PG_CONF_OBJECTS) {
        DiagSysLog::Report(PG_Event::BadConfNo, DIAG_WARN, padt->sig_no,
                           padt->messageLength >= sizeof(PG_PadtMsg) ? padt->confNo : 0xFFFF,
                           padt->sender, GetStateNumber());
        Sys::FreeMsg(msg);
        return;
    }
    const uint32_t confNo = padt->confNo;
    (*msg)->sig_no = PG_ObjSig::TransferNext;
    iTask.ConfObject(confNo).Run(PG_ObjSig::TransferNext, msg);
    Sys::FreeMsg(msg);
}

void PG_Manager::TakeoverStorePartnerDied(OseBaseMessage** msg)
{
    TakeoverStore(msg);
    PartnerDied(msg);
}

// --- Partner bookkeeping ---

void PG_Manager::RegisterAndHunt(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (!Alone())
        iTask.RegisterAndHunt();
}

void PG_Manager::HuntAnswer(OseBaseMessage** msg)
{
    iTask.HuntAnswered();
    const uint32_t found = WordAt(*msg, 16);
    Sys::FreeMsg(msg);
    if (found == 0) {
        // The twin link answers only with a process it knows.
        DiagSysLog::Report(PG_Event::ShortMessage, DIAG_WARN, PG_Sig::PartnerFound, 0, 0,
                           GetStateNumber());
        return;
    }
    // From here the messages to the partner go to it (note 8).
    iHuntedId = found;
    NLH_HSRLinkHandler::IsAlive(found, PG_MgrSig::PartnerDied);
    OseBaseMessage* state = NewPadt(PARTNER_WORD_SIZE + 4, PG_MgrSig::StateAsk);
    PutWord(state, kWordOffset, GetStateClass());
    PutWord(state, kFlagsWordOffset, iFlags);
    NLH_HSRLinkHandler::SendToRemote(&state, found);
}

void PG_Manager::HuntAnswerInConnection(OseBaseMessage** msg)
{
    if (iFlags & (FLAG_PARTNER | FLAG_EXCHANGE)) {
        iFlags = 0;
        Run(PG_MgrSig::EndOfConnection, nullptr);
    }
    HuntAnswer(msg);
}

void PG_Manager::StateExchangeAsked(OseBaseMessage** msg)
{
    if (iHuntedId != 0) {
        OseBaseMessage* state = NewPadt(PARTNER_WORD_SIZE + 4, PG_MgrSig::StateAnswer);
        PutWord(state, kWordOffset, GetStateClass());
        PutWord(state, kFlagsWordOffset, iFlags);
        NLH_HSRLinkHandler::SendToRemote(&state, iHuntedId);
    }
    StateExchange(msg);
}

void PG_Manager::StateExchange(OseBaseMessage** msg)
{
    const uint32_t partnerClass = WordAt(*msg, kWordOffset);
    Sys::FreeMsg(msg);
    if (iHuntedId == 0)
        return;
    iTask.SetPartnerId(iHuntedId);
    iHuntedId = 0;
    if (partnerClass == 1)
        Run(PG_MgrSig::PartnerOpenRequested, nullptr);
    else if (partnerClass == 2)
        Run(PG_MgrSig::PartnerOpening, nullptr);
    else if (partnerClass == 3)
        Run(PG_MgrSig::PartnerInConnection, nullptr);
    ToMasterControl(PG_OutSig::McPartnerKnown);
}

void PG_Manager::PartnerGone(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    iTask.SetPartnerId(0);
    iHuntedId = 0;
    Hunt();
}

void PG_Manager::PartnerDied(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (iFlags & FLAG_EXCHANGE)
        Run(PG_MgrSig::ExchangeFinished, nullptr);
    if (iFlags & FLAG_PARTNER) {
        Info(PG_Event::PartnerLinkClosed, __LINE__);
        Run(PG_MgrSig::PartnerLinkClosed, nullptr);
    }
    PartnerGone(msg);
}

void PG_Manager::PartnerLost(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Run(PG_MgrSig::PartnerDied, nullptr);
    if (Alone())
        iTask.Deregister();
}

void PG_Manager::Follow(uint32_t first, uint32_t second)
{
    Run(first, nullptr);
    Run(second, nullptr);
}

void PG_Manager::FollowOpened(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Follow(PG_MgrSig::FollowOpening, PG_MgrSig::PartnerOpened);
}

void PG_Manager::FollowOpenClosed(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Follow(PG_MgrSig::EndWork, PG_MgrSig::FollowOpen);
}

void PG_Manager::FollowOpenRequestedClosed(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Follow(PG_MgrSig::EndWork, PG_MgrSig::PartnerOpen);
}

void PG_Manager::FollowOpeningClosed(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    Follow(PG_MgrSig::EndWork, PG_MgrSig::FollowOpening);
}

// Bus 2 yields to bus 1: a partner already in a connection ends the own
// one and this instance follows the partner's.
void PG_Manager::YieldToOpen(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (MC_BaseConfig::Get().busNumber == 2)
        Follow(PG_MgrSig::EndWork, PG_MgrSig::FollowOpen);
}

void PG_Manager::YieldToOpenRequested(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (MC_BaseConfig::Get().busNumber == 2)
        Follow(PG_MgrSig::EndWork, PG_MgrSig::PartnerOpen);
}

void PG_Manager::YieldToOpening(OseBaseMessage** msg)
{
    Sys::FreeMsg(msg);
    if (MC_BaseConfig::Get().busNumber == 2)
        Follow(PG_MgrSig::EndWork, PG_MgrSig::FollowOpening);
}

// Notes
// 1. Each object must write exactly the size it announced, or the partition
//    table built from the sizes would describe other bytes. An object that
//    wrote another amount fails the store (82013) instead of stopping the
//    process: the amount depends on the configuration received from outside.
// 2. A failed store (an object's 25012, a store request an object could not
//    take, a size mismatch, a system block that could not be written) is
//    answered 82013, and the open write of block 2 is abandoned first, so
//    that the next store opens at once instead of retrying for ever; the
//    abandon returns once the flash task has freed the buffers, however late
//    that task runs. A connection end held meanwhile takes effect.
// 3. BuildPartitionTable gives partitions 0, 1 and 2 the three sizes (the
//    system object's partition 0 has length 0), each with the CRC of its
//    bytes; without it no component could read its configuration back.
// 4. A programming request to the partner (configuration start and end of a
//    transmit, the takeover request, the end of the takeover data) travels
//    as an answer does: RouteAnswer marks it an answer, so the partner's
//    programming task hands it to its manager instead of forwarding it back,
//    and the partner's answers come back the same way.
// 5. The open parameters of 22000 are in host order, as the link layer reads
//    a local open request; it writes them in network order itself when the
//    open goes on the wire.
// 6. Level 1 starts the programming task before it is complete, and the
//    twin link may answer master control's hunt in between: the 20059 that
//    makes the programming task register and hunt would be lost in Start,
//    and the pair would never learn each other's programming task (a
//    transmit to the partner refused for ever). A partner that dies or is
//    given up in Start is forgotten as in every later state.
// 7. The partner waits for the answer to its open (20000), transmit (20038)
//    and check data (20044, 20045) with no time limit, in OpenRequested,
//    TransmitRequested and CheckSent or CheckTransmitSent, and refuses
//    every open meanwhile. A restarted instance in Start, waiting for its
//    level 1, therefore answers them as a busy state does (20004, 20040,
//    20048 with the own state byte), and so do the states of an opening
//    for check data: the partner ends its request and is free again; the
//    check is asked anew once this instance has started. The answer goes
//    to the partner's programming task, or before the state exchange to
//    the one the hunt found. The other way round, a transmit that waits in
//    TransmitRequested for the partner's first answer ends when the
//    partner dies or is lost (20011, also through master control's 20060):
//    a twin link that starts again drops what was on its way, the 20038 or
//    its answer, and answers the watch of the partner. The request is
//    refused (82022), so that its requester starts over at once instead of
//    waiting out its own bound. So does master control's check that waits
//    in CheckSent or CheckTransmitSent for the partner's verdict: it is
//    answered "no check" (10038) as without a partner, and the partner is
//    forgotten, instead of staying there, refusing vantor's transmits,
//    until vantor's connection ends.
// 8. The state exchange tells the partner the hunt found the state class of
//    the moment (the ask of HuntAnswer, the answer of StateExchangeAsked),
//    and the partner follows it: a connection of this instance makes it
//    follow in Open, an opening in PartnerOpening, until this instance tells
//    it that its link opened (20003) or closed (20006). This instance takes
//    the partner as its own only when the partner's state arrives, and a
//    connection can end before that (vantor's disconnect soon after the
//    partner started again). Sent to no one, the 20006 was lost: the partner
//    then followed a connection that had ended and refused every open of
//    this instance (82002) until one of the two ended. So every message to
//    the partner goes, until the exchange is done, to the one the hunt
//    found, which takes them in the order sent, after the state.
// 9. Both instances may open a connection of their own before they know each
//    other (vantor's downloads into both buses soon after the start), and
//    the state exchange then tells each that the other is in a connection.
//    Bus 1 keeps its own; the end of bus 2's own connection (20006) used to
//    clear bus 1's flags as well and end its connection in the middle of a
//    download: in Configuring that end only resets master control, so bus 1
//    stayed there, refusing every open of its own and of the partner. The
//    partner's 20006 ends only a connection that follows the partner's
//    (FLAG_PARTNER), as the own link's end (20005) ends only one that does
//    not.
