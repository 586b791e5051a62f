// The eighteen state tables of master control. Each state's table is its own
// rows first, then the rows of the groups of states it belongs to (0-3; 5-11
// and 4-13, each with 16 and 17; 14-15), then the rows every state has; the
// first row that names a signal wins, so a state's own row replaces a shared
// one. A row without a next state keeps the state.
#include "MC_Master.h"

#include <cstddef>

#include "TOF_StateJoin.h"

namespace {

using M = MC_Master;
using Row = TOF_Transition<M>;
using State = TOF_State<M>;

using Spec = TOF_RowSpec<M>;
constexpr TOF_StayTag kStay = TOF_Stay;

extern const State kIdle, kStopped, kAddressCheck, kConfigChecked, kLevel1Forwarded, kRedWaitPg,
    kRedCheckAuto, kRedCheckConf, kRedCheckConf2, kRedKill, kRedForwarded, kRedPartnerBusy,
    kLevel1, kAutostart, kLevel2, kLevel2Start, kRedConfWaitPg, kRedConf2WaitPg;

template <size_t... N>
constexpr auto Join(const State* self, const Spec (&... groups)[N])
{
    return TOF_Join<M>(self, groups...);
}

// Rows of every state.
constexpr Spec kCommon[] = {
    {10006, &kStopped, &M::Stop},
    {10007, &kIdle, &M::Reset},
    {11006, &kIdle, &M::Reset},
    {10009, kStay, &M::Ignore},
    {10016, kStay, &M::Ignore},
    {10017, kStay, &M::Ignore},
    {10018, kStay, &M::RefusePgRequest},
    {10019, kStay, &M::RefusePgRequest},
    {10021, kStay, &M::UpdateSysPool},
    {10036, kStay, &M::Ignore},
    {10042, kStay, &M::TakePartnerByte},
    {11005, kStay, &M::AnswerRecord11005},
    {11009, kStay, &M::AnswerRecord11009},
    {11010, kStay, &M::AnswerLocalTime},
    {11011, kStay, &M::AnswerBaseConfig},
    {11012, kStay, &M::Ignore},
};

// States 0 to 3: before and during the start. A base configuration is not
// taken yet, but its sender is answered (note 1).
constexpr Spec kStarting[] = {
    {10010, kStay, &M::PartnerFound},
    {10011, kStay, &M::PartnerLost},
    {10012, kStay, &M::RejectRequest},
    {11001, kStay, &M::RejectRequest},
    {11002, kStay, &M::RejectRequest},
    {11003, kStay, &M::RejectLevel2Request},
    {11004, kStay, &M::RejectLevel2Request},
    {11007, kStay, &M::RejectLevel2Request},
    {11008, kStay, &M::RejectLevel2Request},
    {11000, kStay, &M::RefuseBaseConfig},
};

// States 4 to 13: level 1 and the checks before level 2.
constexpr Spec kLevel1Group[] = {
    {101002, kStay, &M::Init1Ok},
    {101003, kStay, &M::Init1Failed},
    {101004, kStay, &M::StopLevel2Next},
    {11000, kStay, &M::TakeBaseConfigRecord},
    {10010, kStay, &M::PartnerFound},
    {10014, kStay, &M::AnswerVersions},
    {10015, kStay, &M::AnswerVersionsFinal},
    {10023, kStay, &M::UploadStart},
    {10024, kStay, &M::UploadNext},
    {10004, kStay, &M::RejectLevel2Request},
    {11003, kStay, &M::RejectLevel2Request},
    {11004, kStay, &M::RejectLevel2Request},
    {11007, kStay, &M::RejectLevel2Request},
    {11008, kStay, &M::RejectLevel2Request},
    {10027, kStay, &M::Ignore},
};

// States 14 and 15: level 2.
constexpr Spec kLevel2Group[] = {
    {101002, kStay, &M::Init2Ok},
    {101003, kStay, &M::Init2Failed},
    {11000, kStay, &M::TakeBaseConfigRecord},
    {10010, kStay, &M::PartnerFound},
    {10011, kStay, &M::PartnerLost},
    {10014, kStay, &M::AnswerVersions},
    {10015, kStay, &M::AnswerVersionsFinal},
    {10023, kStay, &M::UploadStart},
    {10024, kStay, &M::UploadNext},
    {10025, kStay, &M::RedCheckPartnerOk},
    {10026, kStay, &M::RedCheckResult},
    {10030, kStay, &M::RedCheckNoCheck},
    {10043, kStay, &M::RedCheckNoCheck},
    {10032, kStay, &M::RedCheckRequest},
    {10037, kStay, &M::RedCheckRequest},
    {10031, &kLevel1, &M::RejectLevel2Request},
    {10027, kStay, &M::Ignore},
    {10038, kStay, &M::Ignore},
    {11003, kStay, &M::AcceptRequest},
    {11004, kStay, &M::AcceptRequest},
    {11007, kStay, &M::AcceptRequest},
    {11008, kStay, &M::AcceptRequest},
};

// States 5 to 11: the checks before level 2.
constexpr Spec kCheckGroup[] = {
    {10011, &kLevel2Start, &M::PartnerLostInCheck},
    {10005, &kLevel1, &M::AcceptRequestAgain},
    {10012, &kLevel1, &M::AcceptRequestAgain},
    {11001, &kLevel1, &M::AcceptRequestAgain},
    {11002, &kLevel1, &M::AcceptRequestAgain},
    {10025, kStay, &M::RedCheckOk},
    {10029, &kLevel2Start, &M::StartLevel2},
    {10043, kStay, &M::RedNoConfCheck},
};

constexpr Spec kIdleRows[] = {
    {10000, &kAddressCheck, &M::Start},
};
constexpr Spec kAddressCheckRows[] = {
    {10002, &kConfigChecked, &M::CheckBaseConfig},
};
constexpr Spec kConfigCheckedRows[] = {
    {10003, &kLevel1, &M::StartLevel1},
};

constexpr Spec kLevel1ForwardedRows[] = {
    {10011, kStay, &M::PartnerLost},
    {10005, kStay, &M::AcceptRequest},
    {10012, kStay, &M::AcceptRequest},
    {11001, kStay, &M::AcceptRequest},
    {11002, kStay, &M::AcceptRequest},
    {10016, kStay, &M::PgRequestDone},
    {10020, &kLevel1, &M::Ignore},
    {10029, kStay, &M::Ignore},
    {10035, kStay, &M::Ignore},
    {10040, kStay, &M::Ignore},
};
constexpr Spec kRedWaitPgRows[] = {
    {10026, kStay, &M::RedConfNotIdent},
    {10030, &kLevel1, &M::RejectLevel2Request},
    {10035, &kLevel1, &M::RejectLevel2Request},
    {10038, &kLevel1, &M::RejectLevel2Request},
    {10040, &kLevel1, &M::RejectLevel2Request},
    {10034, &kRedPartnerBusy, &M::RedCheckPartnerBusy},
    {10037, kStay, &M::RedCheckAskPg},
};
constexpr Spec kRedCheckAutoRows[] = {
    {10026, kStay, &M::RedConfNotIdent},
    {10030, &kLevel1, &M::RejectLevel2Request},
    {10035, &kLevel1, &M::RejectLevel2Request},
    {10040, &kLevel1, &M::RejectLevel2Request},
    {10034, &kRedPartnerBusy, &M::RedCheckPartnerBusy},
    {10038, kStay, &M::RedCheckPgReady},
    {10039, &kRedWaitPg, &M::RedWaitPg},
};
constexpr Spec kRedCheckConfRows[] = {
    {10026, &kRedKill, &M::RedKill},
    {10038, &kRedConfWaitPg, &M::RedWaitPg},
    {10040, &kLevel2Start, &M::StartLevel2},
    {10030, &kLevel1, &M::RejectLevel2Request},
    {10035, kStay, &M::Ignore},
};
constexpr Spec kRedCheckConf2Rows[] = {
    {10026, kStay, &M::RedConfNotIdent},
    {10038, &kRedConf2WaitPg, &M::RedWaitPg},
    {10034, &kRedPartnerBusy, &M::RedCheckPartnerBusy},
    {10040, &kLevel2Start, &M::StartLevel2},
    {10030, &kLevel1, &M::RejectLevel2Request},
    {10035, kStay, &M::Ignore},
};
// A raise's check that the programming side answered "no partner" while
// master control knows one: it waits for the programming side to learn the
// partner (10037) and asks again, one second at most (note 2).
constexpr Spec kRedConfWaitPgRows[] = {
    {10037, &kRedCheckConf, &M::RedConfAskPgAgain},
    {10035, &kLevel1, &M::RedConfWaitExpired},
};
constexpr Spec kRedConf2WaitPgRows[] = {
    {10037, &kRedCheckConf2, &M::RedConfAskPgAgain},
    {10035, &kLevel1, &M::RedConfWaitExpired},
};
constexpr Spec kRedKillRows[] = {
    {10027, &kLevel2Start, &M::StartLevel2},
    {10028, &kLevel1, &M::RejectLevel2Request},
    {10030, &kLevel1, &M::RejectLevel2Request},
    {10038, &kLevel1, &M::RejectLevel2Request},
    {10035, kStay, &M::Ignore},
    {10040, kStay, &M::Ignore},
};
constexpr Spec kRedForwardedRows[] = {
    {10016, kStay, &M::PgRequestDone},
    {10020, &kRedPartnerBusy, &M::Ignore},
    {10030, &kLevel1, &M::RejectLevel2Request},
    {10038, &kLevel1, &M::RejectLevel2Request},
    {10035, kStay, &M::Ignore},
    {10040, kStay, &M::Ignore},
};
constexpr Spec kRedPartnerBusyRows[] = {
    {10018, &kRedForwarded, &M::ForwardPgRequest},
    {10026, &kLevel1, &M::RejectLevel2Request},
    {10030, &kLevel1, &M::RejectLevel2Request},
    {10038, &kLevel1, &M::RejectLevel2Request},
    {10040, &kLevel1, &M::RejectLevel2Request},
    {10035, kStay, &M::Ignore},
};
constexpr Spec kLevel1Rows[] = {
    {10011, kStay, &M::PartnerLost},
    {10004, &kAutostart, &M::Autostart},
    {10005, kStay, &M::AcceptRequest},
    {10012, kStay, &M::AcceptRequest},
    {11001, kStay, &M::AcceptRequest},
    {11002, kStay, &M::AcceptRequest},
    {10018, &kLevel1Forwarded, &M::ForwardPgRequest},
    {11003, &kRedCheckConf2, &M::CheckRedConf},
    {11004, &kRedCheckConf2, &M::CheckRedConf},
    {11007, &kRedCheckConf, &M::CheckRedConf},
    {11008, &kRedCheckConf, &M::CheckRedConf},
    {10029, kStay, &M::Ignore},
    {10035, kStay, &M::Ignore},
    {10040, kStay, &M::Ignore},
};
constexpr Spec kAutostartRows[] = {
    {10011, kStay, &M::PartnerLost},
    {10005, kStay, &M::AcceptRequest},
    {10012, kStay, &M::AcceptRequest},
    {11001, kStay, &M::AcceptRequest},
    {11002, kStay, &M::AcceptRequest},
    {10035, &kLevel2Start, &M::StartLevel2},
    {10037, &kRedCheckAuto, &M::RedCheckAutoAgain},
    {10041, &kRedCheckAuto, &M::RedCheckAuto},
    {10029, kStay, &M::Ignore},
    {10040, kStay, &M::Ignore},
};
constexpr Spec kLevel2Rows[] = {
    {10005, kStay, &M::RejectRequest},
    {10012, kStay, &M::RejectRequest},
    {11001, kStay, &M::RejectRequest},
    {11002, kStay, &M::RejectRequest},
    {10017, kStay, &M::PgRequestDone},
    {10020, &kLevel2Start, &M::Ignore},
    {10028, kStay, &M::Ignore},
};
constexpr Spec kLevel2StartRows[] = {
    {10005, &kLevel1, &M::GoLevel1},
    {10012, &kLevel1, &M::GoLevel1},
    {10028, &kLevel1, &M::GoLevel1},
    {11001, &kLevel1, &M::GoLevel1},
    {11002, &kLevel1, &M::GoLevel1},
    {10019, &kLevel2, &M::ForwardPgRequest},
};

constexpr auto kIdleTable = Join(&kIdle, kIdleRows, kStarting, kCommon);
constexpr auto kStoppedTable = Join(&kStopped, kStarting, kCommon);
constexpr auto kAddressCheckTable = Join(&kAddressCheck, kAddressCheckRows, kStarting, kCommon);
constexpr auto kConfigCheckedTable = Join(&kConfigChecked, kConfigCheckedRows, kStarting, kCommon);
constexpr auto kLevel1ForwardedTable =
    Join(&kLevel1Forwarded, kLevel1ForwardedRows, kLevel1Group, kCommon);
constexpr auto kRedWaitPgTable =
    Join(&kRedWaitPg, kRedWaitPgRows, kCheckGroup, kLevel1Group, kCommon);
constexpr auto kRedCheckAutoTable =
    Join(&kRedCheckAuto, kRedCheckAutoRows, kCheckGroup, kLevel1Group, kCommon);
constexpr auto kRedCheckConfTable =
    Join(&kRedCheckConf, kRedCheckConfRows, kCheckGroup, kLevel1Group, kCommon);
constexpr auto kRedCheckConf2Table =
    Join(&kRedCheckConf2, kRedCheckConf2Rows, kCheckGroup, kLevel1Group, kCommon);
constexpr auto kRedConfWaitPgTable =
    Join(&kRedConfWaitPg, kRedConfWaitPgRows, kCheckGroup, kLevel1Group, kCommon);
constexpr auto kRedConf2WaitPgTable =
    Join(&kRedConf2WaitPg, kRedConf2WaitPgRows, kCheckGroup, kLevel1Group, kCommon);
constexpr auto kRedKillTable = Join(&kRedKill, kRedKillRows, kCheckGroup, kLevel1Group, kCommon);
constexpr auto kRedForwardedTable =
    Join(&kRedForwarded, kRedForwardedRows, kCheckGroup, kLevel1Group, kCommon);
constexpr auto kRedPartnerBusyTable =
    Join(&kRedPartnerBusy, kRedPartnerBusyRows, kCheckGroup, kLevel1Group, kCommon);
constexpr auto kLevel1Table = Join(&kLevel1, kLevel1Rows, kLevel1Group, kCommon);
constexpr auto kAutostartTable = Join(&kAutostart, kAutostartRows, kLevel1Group, kCommon);
constexpr auto kLevel2Table = Join(&kLevel2, kLevel2Rows, kLevel2Group, kCommon);
constexpr auto kLevel2StartTable = Join(&kLevel2Start, kLevel2StartRows, kLevel2Group, kCommon);

constexpr State kIdle(kIdleTable.rows, 0);                     // MC_Idle
constexpr State kStopped(kStoppedTable.rows, 1);               // MC_Stopped
constexpr State kAddressCheck(kAddressCheckTable.rows, 2);     // MC_AddressCheck
constexpr State kConfigChecked(kConfigCheckedTable.rows, 3);   // MC_ConfigChecked
constexpr State kLevel1Forwarded(kLevel1ForwardedTable.rows, 4); // MC_Level1Forwarded
constexpr State kRedWaitPg(kRedWaitPgTable.rows, 5);           // MC_RedWaitPg
constexpr State kRedCheckAuto(kRedCheckAutoTable.rows, 6);     // MC_RedCheckAuto
constexpr State kRedCheckConf(kRedCheckConfTable.rows, 7);     // MC_RedCheckConf
constexpr State kRedCheckConf2(kRedCheckConf2Table.rows, 8);   // MC_RedCheckConf2
constexpr State kRedKill(kRedKillTable.rows, 9);               // MC_RedKill
constexpr State kRedForwarded(kRedForwardedTable.rows, 10);    // MC_RedForwarded
constexpr State kRedPartnerBusy(kRedPartnerBusyTable.rows, 11); // MC_RedPartnerBusy
constexpr State kLevel1(kLevel1Table.rows, 12);                // MC_Level1
constexpr State kAutostart(kAutostartTable.rows, 13);          // MC_Autostart
constexpr State kLevel2(kLevel2Table.rows, 14);                // MC_Level2
constexpr State kLevel2Start(kLevel2StartTable.rows, 15);      // MC_Level2Start
constexpr State kRedConfWaitPg(kRedConfWaitPgTable.rows, 16);   // after MC_RedCheckConf
constexpr State kRedConf2WaitPg(kRedConf2WaitPgTable.rows, 17); // after MC_RedCheckConf2

} // namespace

const TOF_State<MC_Master>& MC_MasterInitialState()
{
    return kIdle;
}

// Notes
// 1. Before master control has started, a base configuration record has no
//    row: it would be freed, and its sender would wait for an answer that
//    never comes. It is answered 25009 with 82010 instead.
// 2. Master control hears of the partner from the twin link, and only then
//    tells the programming task to hunt the partner's programming task; the
//    two learn each other by a state exchange over the same link. A raise
//    in between finds the programming side without a partner (10038) while
//    the partner is there. That answer was taken as a verdict and the raise
//    refused (82203), though the programming side says when it knows the
//    partner (10037). The raise's check waits for that word and asks again;
//    the partner lost meanwhile starts level 2 alone as in every check, and
//    a second without either refuses the raise with its line in the log.
