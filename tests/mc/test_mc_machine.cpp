// Master control's machine with recording tasks in both level lists: the
// autostart, level 2 reached and left, the requests and their answers, the
// held request, the upload, the partner as the twin link reports it and the
// redundancy check at autostart.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "DD_DataDictionary.h"
#include "DiagEvents.h"
#include "KOE_PadtMsg.h"
#include "McTestSupport.h"
#include "Ole_Time.h"
#include "PG_Msg.h"
#include "WB_LocalTime.h"

namespace {

using namespace mctest;

constexpr uint32_t kPartnerId = 0x5151; // the partner's master control, as the hunt finds it

uint8_t PoolByte(uint16_t range)
{
    uint8_t value = 0xEE;
    EXPECT_TRUE(DD_DataDictionary::Instance().ReadRanges(&value, DD_DataDictionary::SYS_POOL,
                                                         range, 1, 0));
    return value;
}
constexpr uint16_t kPoolPhase = 12, kPoolMono = 13, kPoolPartnerByte2 = 16;

// The order in which the tasks named got `signal`.
std::vector<std::string> Order(Journal& journal, uint32_t signal,
                               const std::vector<std::string>& names)
{
    std::vector<std::string> order;
    for (const Seen& seen : journal.All()) {
        if (seen.signal != signal)
            continue;
        for (const std::string& name : names)
            if (seen.task == name)
                order.push_back(name);
    }
    return order;
}

const std::vector<std::string> kLevel2 = {kLevel2Names[0], kLevel2Names[1], kLevel2Names[2],
                                          kLevel2Names[3]};

bool HasReport(uint32_t event, uint32_t severity, uint32_t p2)
{
    for (const DiagRecord& record : DiagEvents(event))
        if (record.severity == severity && record.param[1] == p2)
            return true;
    return false;
}

// --- Autostart ---

// With a partner expected but absent, level 2 starts after one second of
// the timer, without the partner.
TEST_F(McMachine, AutostartWithoutThePartnerStartsLevelTwoAfterOneSecond)
{
    MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.autostartFlag = 1; });
    Boot();
    ASSERT_TRUE(iJournal.WaitFor("PGProgrammingProcess", 20019));
    ASSERT_TRUE(WaitState(13));
    // The state shows before its action has armed the timer: the clock moves
    // once the task has taken the next message.
    Sync();
    EXPECT_TRUE(HasReport(MCEvent::Autostart, DIAG_INFO, 1));

    Advance(999);
    Sync();
    EXPECT_EQ(iMaster->GetStateNumber(), 13);
    EXPECT_TRUE(iJournal.Of(kLevel2Names[0], SysSig::InitRequest).empty());

    Advance(1);
    ASSERT_TRUE(WaitLevel2());
    EXPECT_EQ(Order(iJournal, SysSig::InitRequest, kLevel2), kLevel2);
    EXPECT_EQ(DiagEvents(MCEvent::Level2Start).size(), 1u);
    EXPECT_EQ(Phase(), 2);
    EXPECT_EQ(PoolByte(kPoolPhase), 2);
    EXPECT_EQ(iMaster->GetStateNumber(), 15);
}

// --- Requests ---

// Before the start the level requests are refused, and the sender is told.
TEST_F(McMachine, LevelRequestsBeforeTheStartAreRefused)
{
    Boot({}, false);
    struct Case
    {
        uint32_t request, code;
    };
    const Case cases[] = {{MCSig::ReachLevel2, MCSig::RejectLevel2},
                          {MCSig::ReachLevel2Alone, MCSig::RejectLevel2},
                          {MCSig::LeaveLevel2, MCSig::RejectLevel1}};
    for (const Case& c : cases) {
        Post(Request(c.request));
        OseBaseMessage* answer = Next();
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(answer->sig_no, MCSig::IdleResult);
        EXPECT_EQ(CodeOf(answer), c.code) << c.request;
        EXPECT_EQ(ReferenceOf(answer), kReference);
        Sys::FreeMsg(&answer);
    }
    EXPECT_EQ(DiagEvents(MCEvent::RejectLevel2).size(), 2u);
    EXPECT_EQ(iMaster->GetStateNumber(), 0);
}

// 10007 and 11006 bring master control back to idle from any state, where
// the level requests are refused again until the next start.
TEST_F(McMachine, AResetReturnsToIdle)
{
    BootToLevel1();
    for (uint32_t reset : {MCSig::Reset, MCSig::ResetRequest}) {
        SCOPED_TRACE(reset);
        Post(Request(reset));
        ASSERT_TRUE(WaitState(0));
        Post(Request(MCSig::ReachLevel2));
        OseBaseMessage* answer = Next();
        ASSERT_NE(answer, nullptr);
        EXPECT_EQ(CodeOf(answer), MCSig::RejectLevel2);
        Sys::FreeMsg(&answer);
        Post(Sys::AllocMsg(sizeof(OseBaseMessage), MCSig::Start));
        ASSERT_TRUE(iJournal.WaitFor("PGProgrammingProcess", 20019, reset == MCSig::Reset ? 2 : 3));
        ASSERT_TRUE(WaitState(12));
    }
}

// 11003 in level 1 without a partner starts level 2 and is answered once the
// last task confirmed; while level 2 runs a forwarded request (state 14)
// makes 11001 fail; in state 15 11001 stops the level-2 tasks in reverse
// order and is answered once the last one confirmed its shutdown.
TEST_F(McMachine, LevelTwoIsReachedAndLeftOnRequest)
{
    BootToLevel1([&] { Probe(kLevel2Names[3]).hold = true; });
    Post(Request(MCSig::ReachLevel2));
    ASSERT_TRUE(iJournal.WaitFor(kLevel2Names[3], SysSig::InitRequest));
    EXPECT_TRUE(HasReport(MCEvent::CheckRedConf, DIAG_INFO, 2));
    Sync(); // no answer before the fourth confirm
    EXPECT_EQ(Phase(), 0x40);
    Release(kLevel2Names[3]);
    OseBaseMessage* answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->sig_no, MCSig::IdleResult);
    EXPECT_EQ(CodeOf(answer), MCSig::Level2Reached);
    Sys::FreeMsg(&answer);
    ASSERT_TRUE(WaitLevel2());
    EXPECT_EQ(Phase(), 2);
    ASSERT_TRUE(WaitState(15));

    // A takeover request is forwarded: state 14, where 11001 fails and a
    // second forward is refused at once.
    Post(Words(MCSig::PgForwardTakeover, 20050, 20051));
    answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->sig_no, 20050u);
    Sys::FreeMsg(&answer);
    ASSERT_TRUE(WaitState(14));
    Post(Request(MCSig::LeaveLevel2));
    answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(CodeOf(answer), MCSig::RejectLevel1);
    Sys::FreeMsg(&answer);
    Post(Words(MCSig::PgForward, 20031, 20032));
    answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->sig_no, 20032u);
    Sys::FreeMsg(&answer);
    Post(Sys::AllocMsg(sizeof(OseBaseMessage), MCSig::PgTakeoverDone));
    ASSERT_TRUE(WaitState(15));

    // Leaving level 2.
    Post(Request(MCSig::LeaveLevel2));
    answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->sig_no, MCSig::IdleResult);
    EXPECT_EQ(CodeOf(answer), MCSig::Level1Reached);
    Sys::FreeMsg(&answer);
    const std::vector<std::string> reverse(kLevel2.rbegin(), kLevel2.rend());
    EXPECT_EQ(Order(iJournal, SysSig::ShutdownRequest, kLevel2), reverse);
    std::vector<uint32_t> stopped;
    for (const DiagRecord& record : DiagEvents(MCEvent::Level2Stop))
        if (record.severity == DIAG_INFO)
            stopped.push_back(record.param[1]);
    EXPECT_EQ(stopped, (std::vector<uint32_t>{gKKSecondaryProcessId, gKKPrimaryProcessId,
                                              gKKKovaProtoProcessId, gKKKovaControlProcessId}));
    EXPECT_EQ(Phase(), 1);
    EXPECT_TRUE(iJournal.WaitFor("PGProgrammingProcess", 20019, 2));
    EXPECT_EQ(iMaster->GetStateNumber(), 12);
}

// Level 2 puts every pool back to its initial values before it tells the
// control task and answers the request. The links start and vantor's first
// data come only after: a reset that ran beside them would wipe what they
// brought (a twin's word of what its controller took last, the values vantor
// keeps for a take-over), and the next turn would skip a value.
TEST_F(McMachine, LevelTwoResetsThePoolsBeforeTheLinksStartAndTheRequestIsAnswered)
{
    DD_DataDictionary& dd = DD_DataDictionary::Instance();
    ASSERT_TRUE(dd.Allocate(2, 8, 64));
    struct Released
    {
        ~Released() { DD_DataDictionary::Instance().Release(); }
    } released;
    ASSERT_TRUE(dd.AddPool(1, "Outputs", 16, 4, 0));
    ASSERT_TRUE(dd.AddDescriptor(1, 0, 19, 4, "init"));
    // Written in an earlier level 2.
    ASSERT_TRUE(dd.WriteQueued("OLD!", 1, 0, 4, 7));
    struct Look
    {
        bool written = true;
        std::string data;
    };
    auto look = [&dd] {
        Look seen;
        char data[4] = {};
        seen.written = dd.WrittenSince(1, 0);
        if (dd.Read(data, 1, 0, 4, 0))
            seen.data.assign(data, 4);
        return seen;
    };
    Look atControl;
    BootToLevel1([&] {
        Probe(kLevel2Names[0]).onArrival = [&](const OseBaseMessage& msg) {
            if (msg.sig_no == MCSig::KovaControlLevel2)
                atControl = look();
        };
    });
    Post(Request(MCSig::ReachLevel2));
    OseBaseMessage* answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(CodeOf(answer), MCSig::Level2Reached);
    Sys::FreeMsg(&answer);
    const Look atAnswer = look();
    ASSERT_TRUE(WaitLevel2());
    for (const Look& seen : {atControl, atAnswer}) {
        EXPECT_FALSE(seen.written);
        EXPECT_EQ(seen.data, "init");
    }
}

// A held request that a new one displaces is answered FAIL rather than
// freed: the 11003 that waits for level 2 when 11001 arrives in state 15.
TEST_F(McMachine, ADisplacedRequestIsAnsweredFail)
{
    BootToLevel1([&] { Probe(kLevel2Names[1]).hold = true; });
    Post(Request(MCSig::ReachLevel2));
    ASSERT_TRUE(iJournal.WaitFor(kLevel2Names[1], SysSig::InitRequest));
    Post(Request(MCSig::LeaveLevel2));
    OseBaseMessage* first = Next();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CodeOf(first), MCSig::RejectLevel2);
    Sys::FreeMsg(&first);
    // The task being started is stopped as well, before the one before it.
    ASSERT_TRUE(iJournal.WaitFor(kLevel2Names[0], SysSig::ShutdownRequest));
    EXPECT_EQ(Order(iJournal, SysSig::ShutdownRequest, kLevel2),
              (std::vector<std::string>{kLevel2Names[1], kLevel2Names[0]}));
    OseBaseMessage* second = Next();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(CodeOf(second), MCSig::Level1Reached);
    Sys::FreeMsg(&second);
    // Its late Init confirm changes nothing.
    Release(kLevel2Names[1]);
    ASSERT_TRUE(iJournal.WaitFor(kLevel2Names[1], kRelease));
    Sync();
    EXPECT_EQ(iMaster->GetStateNumber(), 12);
    EXPECT_EQ(Phase(), 1);
}

// A refused level-2 Init falls back to level 1: the tasks started are
// stopped in reverse order and the waiting request fails.
TEST_F(McMachine, ARefusedLevelTwoInitFallsBack)
{
    BootToLevel1([&] { Probe(kLevel2Names[2]).refuse = true; });
    Post(Request(MCSig::ReachLevel2));
    OseBaseMessage* answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(CodeOf(answer), MCSig::RejectLevel2);
    Sys::FreeMsg(&answer);
    EXPECT_TRUE(HasReport(MCEvent::Init2Refused, DIAG_ERR, gKKPrimaryProcessId));
    EXPECT_TRUE(iJournal.WaitFor("PGProgrammingProcess", 20019, 2));
    EXPECT_EQ(Order(iJournal, SysSig::ShutdownRequest, kLevel2),
              (std::vector<std::string>{kLevel2Names[1], kLevel2Names[0]}));
    EXPECT_EQ(Phase(), 1);
    EXPECT_EQ(MC_BaseConfig::Get().autostartFlag, 0);
    EXPECT_TRUE(WaitState(12));
}

// 10018 in level 1 is returned with its word 4 and remembered (state 4)
// until its sender reports it done; meanwhile a second one is refused with
// its word 5. A forward request too short for its words goes back.
TEST_F(McMachine, AForwardedRequestWaitsForItsSender)
{
    BootToLevel1();
    Post(Words(MCSig::PgForward, 20031, 20032));
    OseBaseMessage* answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->sig_no, 20031u);
    Sys::FreeMsg(&answer);
    ASSERT_TRUE(WaitState(4));
    Post(Words(MCSig::PgForward, 20031, 20032));
    answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->sig_no, 20032u);
    Sys::FreeMsg(&answer);
    Post(Sys::AllocMsg(sizeof(OseBaseMessage), MCSig::PgRequestDone));
    ASSERT_TRUE(WaitState(12));

    Post(Words(MCSig::PgForward, 20031, 20032, 18));
    Sync();
    EXPECT_EQ(iMaster->GetStateNumber(), 12);
    EXPECT_FALSE(DiagEvents(MCEvent::ShortMessage).empty());
}

// The fixed answers: 11010 carries the local time, 11011 the instance's
// view of its base configuration.
TEST_F(McMachine, TheLocalTimeAndTheBaseConfigurationViewAreAnswered)
{
    WB_SetLocalTimeSource([](SYSTEMTIME& now) {
        now = SYSTEMTIME{};
        now.wYear = 2001;
        now.wMonth = 9;
        now.wDay = 9;
        now.wHour = 1;
        now.wMinute = 46;
        now.wSecond = 40;
        now.wMilliseconds = 321;
    });
    const uint8_t own[4] = {10, 1, 2, 3}, mask[4] = {255, 255, 0, 0};
    MC_BaseConfig::Update([&](MC_BaseConfig& config) {
        std::memcpy(&config.ipAddress1, own, 4);
        std::memcpy(&config.subnetMask1, mask, 4);
        config.reserved[0] = 'R';
    });
    BootToLevel1();

    Post(Request(MCSig::LocalTime));
    OseBaseMessage* time = Next();
    WB_SetLocalTimeSource(nullptr);
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->sig_no, MCSig::IdleResult);
    ASSERT_EQ(time->messageLength, 52u);
    EXPECT_EQ(CodeOf(time), MCSig::LocalTime);
    EXPECT_EQ(ReferenceOf(time), kReference);
    const auto* t = reinterpret_cast<const uint8_t*>(time);
    // 1,000,000,000 s since 1970 and 321 ms, big-endian.
    EXPECT_EQ(std::vector<uint8_t>(t + 40, t + 46),
              (std::vector<uint8_t>{0x3B, 0x9A, 0xCA, 0x00, 0x01, 0x41}));
    Sys::FreeMsg(&time);

    Post(Request(MCSig::BaseConfigView));
    OseBaseMessage* view = Next();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->messageLength, 123u);
    const auto* v = reinterpret_cast<const uint8_t*>(view);
    uint16_t hdlcLen = 0;
    std::memcpy(&hdlcLen, v + 26, 2);
    EXPECT_EQ(hdlcLen, 123);
    EXPECT_EQ(CodeOf(view), MCSig::BaseConfigView);
    EXPECT_EQ(ReferenceOf(view), kReference);
    EXPECT_EQ(0, std::memcmp(v + 40, own, 4));
    EXPECT_EQ(0, std::memcmp(v + 44, mask, 4));
    EXPECT_EQ(v[48], 1);
    const MC_BaseConfig config = MC_BaseConfig::Get();
    EXPECT_EQ(0, std::memcmp(v + 49, config.moduleIdent, 32));
    EXPECT_EQ(0, std::memcmp(v + 81, config.stationAddress, 6));
    EXPECT_EQ(v[87], 'R');
    EXPECT_EQ(std::vector<uint8_t>(v + 111, v + 115), (std::vector<uint8_t>{0, 5, 0, 56}));
    EXPECT_EQ(v[119], 1); // phase
    EXPECT_EQ(v[120], 1); // monoFlag
    Sys::FreeMsg(&view);
}

// The upload: 25017 names 11005, then the record follows as 25018 and the
// end as 25016. A 10024 out of turn only ends the upload.
TEST_F(McMachine, TheBaseConfigurationIsUploaded)
{
    BootToLevel1();
    Post(Request(MCSig::UploadNext));
    OseBaseMessage* answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->sig_no, MCSig::UploadEnd);
    Sys::FreeMsg(&answer);

    Post(Request(MCSig::UploadStart));
    answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->sig_no, MCSig::UploadFirst);
    EXPECT_EQ(CodeOf(answer), MCSig::SetMemSize);
    Sys::FreeMsg(&answer);
    Post(Request(MCSig::UploadNext));
    OseBaseMessage* record = Next();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->sig_no, MCSig::UploadRecord);
    ASSERT_EQ(record->messageLength, 145u);
    EXPECT_EQ(CodeOf(record), MCSig::BaseConfig); // host order, as the objects read it
    EXPECT_EQ(ReferenceOf(record), kReference);
    // The body is the global record.
    OseBaseMessage* expected = MC_BaseConfig::BuildRecordMessage(MCSig::UploadRecord);
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<uint8_t*>(record) + 40,
                             reinterpret_cast<uint8_t*>(expected) + 40, 105));
    Sys::FreeMsg(&expected);
    Sys::FreeMsg(&record);
    answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->sig_no, MCSig::UploadEnd);
    Sys::FreeMsg(&answer);
    // The upload is over: a further 10024 sends no record.
    Post(Request(MCSig::UploadNext));
    answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->sig_no, MCSig::UploadEnd);
    Sys::FreeMsg(&answer);
}

// --- The partner (as the twin link reports it) ---

class McPartner : public McMachine
{
protected:
    // Level 1 with the partner found before its end.
    void BootPaired(bool autostart)
    {
        MC_BaseConfig::Update([&](MC_BaseConfig& config) {
            config.autostartFlag = autostart ? 1 : 0;
        });
        BootToLevelOneEnd([&] {
            Probe("HSRLinkHandlerProcess").huntAnswer = kPartnerId;
            Probe("OPCProcess").hold = true;
        });
    }
    void BootToLevelOneEnd(const std::function<void()>& prepare)
    {
        Boot(prepare);
        ASSERT_TRUE(iJournal.WaitFor("HSRLinkHandlerProcess", NLH_Sig::Watch));
        ASSERT_TRUE(iJournal.WaitFor("OPCProcess", SysSig::InitRequest));
        Release("OPCProcess");
        ASSERT_TRUE(iJournal.WaitFor("PGProgrammingProcess", 20019));
    }
    // What master control gave the twin link for the partner with `signal`.
    std::vector<Seen> ToPartner(uint32_t signal)
    {
        std::vector<Seen> sent;
        for (const Seen& seen : iJournal.Of("HSRLinkHandlerProcess", signal)) {
            EXPECT_EQ(seen.Word(16), kPartnerId);
            EXPECT_EQ(NL_LinkMsg::Get16(reinterpret_cast<const OseBaseMessage*>(seen.bytes.data()), 24), 1);
            sent.push_back(seen);
        }
        return sent;
    }
};

// The start registers master control's name and hunts the partner's; the
// partner found switches the LEDs to redundant, is watched and gets the own
// partner byte; the programming task hears of the partner found and lost
// once `monoFlag` tells which, so that it registers and hunts or leaves.
TEST_F(McPartner, ThePartnerFoundIsWatchedAndTold)
{
    MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.partnerByte1 = 0x21; });
    BootPaired(false);
    const std::vector<Seen> registered = iJournal.Of("HSRLinkHandlerProcess", NLH_Sig::Register);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].Word(16), gMCMasterControlProcessId);
    EXPECT_STREQ(reinterpret_cast<const char*>(registered[0].bytes.data() + 28),
                 "ENBG1/MCMasterControlProcess");
    const std::vector<Seen> hunts = iJournal.Of("HSRLinkHandlerProcess", NLH_Sig::Hunt);
    ASSERT_FALSE(hunts.empty());
    EXPECT_STREQ(reinterpret_cast<const char*>(hunts[0].bytes.data() + 28),
                 "ENBG2/MCMasterControlProcess");
    const std::vector<Seen> watch = iJournal.Of("HSRLinkHandlerProcess", NLH_Sig::Watch);
    EXPECT_EQ(watch[0].Word(16), kPartnerId);
    EXPECT_EQ(watch[0].Word(28), MCSig::PartnerLost);
    ASSERT_TRUE(iJournal.WaitFor("HSRLinkHandlerProcess", MCSig::PartnerByte));
    const std::vector<Seen> byte = ToPartner(MCSig::PartnerByte);
    ASSERT_EQ(byte[0].bytes.size(), 32u);
    EXPECT_EQ(byte[0].bytes[28], 0x21);
    EXPECT_EQ(PoolByte(kPoolMono), 0);
    // The found partner's lamp word reaches the OPC task on its own way.
    ASSERT_TRUE(iJournal.WaitFor("OPCProcess", HwLedMsg::SIGNAL));
    const std::vector<Seen> leds = iJournal.Of("OPCProcess", HwLedMsg::SIGNAL);
    EXPECT_EQ(leds.back().Word(16) & 0xC0, 0x40u);
    EXPECT_TRUE(HasReport(MCEvent::Redundant, DIAG_INFO, kPartnerId));
    ASSERT_TRUE(iJournal.WaitFor("PGProgrammingProcess", PG_MgrSig::RegisterAndHunt));
    EXPECT_EQ(iJournal.Of("PGProgrammingProcess", PG_MgrSig::RegisterAndHunt)[0].mono, 0);

    // The partner lost: Mono, and a new hunt (which stays open).
    Probe("HSRLinkHandlerProcess").huntAnswer = 0;
    Post(Words(MCSig::PartnerLost, kPartnerId));
    ASSERT_TRUE(iJournal.WaitFor("HSRLinkHandlerProcess", NLH_Sig::Hunt, 2));
    Sync();
    ASSERT_TRUE(iJournal.WaitFor("PGProgrammingProcess", PG_MgrSig::PartnerGone));
    const std::vector<Seen> gone = iJournal.Of("PGProgrammingProcess", PG_MgrSig::PartnerGone);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0].mono, 1);
    EXPECT_EQ(iJournal.Of("PGProgrammingProcess", PG_MgrSig::RegisterAndHunt).size(), 1u);
    ASSERT_TRUE(iJournal.WaitFor("OPCProcess", HwLedMsg::SIGNAL, leds.size() + 1));
    EXPECT_EQ(MC_BaseConfig::Get().monoFlag, 1);
    // The lamps go from Redundant to Mono in one step: never both lit.
    EXPECT_EQ(iJournal.Of("OPCProcess", HwLedMsg::SIGNAL)[leds.size()].Word(16) & 0xC0, 0x80u);
}

// A base configuration while redundant goes to the partner as its byte
// first; a short one is refused and changes nothing.
TEST_F(McPartner, ABaseConfigurationWhileRedundantTellsThePartnerFirst)
{
    BootPaired(false);
    ASSERT_TRUE(iJournal.WaitFor("HSRLinkHandlerProcess", MCSig::PartnerByte));
    const uint8_t ip1[4] = {127, 32, 9, 1}, ip2[4] = {127, 32, 9, 2};
    uint32_t net1, net2;
    std::memcpy(&net1, ip1, 4);
    std::memcpy(&net2, ip2, 4);
    OseBaseMessage* record = MC_BaseConfig::BuildCommandLineRecord(net1, net2, 1, 0);
    std::memcpy(reinterpret_cast<uint8_t*>(record) + 32, &kReference, 2);
    reinterpret_cast<uint8_t*>(record)[74] = 0x12; // configWord 0x1234
    reinterpret_cast<uint8_t*>(record)[75] = 0x34;
    Post(record);
    OseBaseMessage* answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->sig_no, MCSig::BaseConfigAnswer);
    EXPECT_EQ(CodeOf(answer), MCSig::AnswerDone);
    EXPECT_EQ(ReferenceOf(answer), kReference);
    Sys::FreeMsg(&answer);
    // Sent before the answer, so it is on its way already.
    EXPECT_TRUE(iJournal.WaitFor("HSRLinkHandlerProcess", MCSig::PartnerByte, 2));
    Sync(); // the pool is refreshed after the answer
    EXPECT_EQ(MC_BaseConfig::Get().configWord, 0x1234);
    uint8_t word[2] = {};
    ASSERT_TRUE(DD_DataDictionary::Instance().ReadRanges(word, DD_DataDictionary::SYS_POOL, 8, 1, 0));
    EXPECT_EQ(word[0], 0x12);
    EXPECT_EQ(word[1], 0x34);

    OseBaseMessage* shortRecord = MC_BaseConfig::BuildCommandLineRecord(net2, net1, 1, 0);
    shortRecord->messageLength = 144;
    Post(shortRecord);
    answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(CodeOf(answer), MCSig::AnswerRefused);
    Sys::FreeMsg(&answer);
    EXPECT_EQ(MC_BaseConfig::Get().ipAddress1, net1);
    EXPECT_EQ(ToPartner(MCSig::PartnerByte).size(), 2u);
}

// The partner's messages are read only when they are as long as their
// layout: 28 bytes, 32 for its byte.
TEST_F(McPartner, ShortPartnerMessagesAreFreedUnread)
{
    BootPaired(false);
    ASSERT_TRUE(WaitState(12));
    struct Case
    {
        uint32_t signal, size;
        bool read;
    };
    const Case cases[] = {{MCSig::PartnerByte, 31, false},
                          {MCSig::PartnerLeave, 27, false},
                          {MCSig::PartnerByte, 32, true},
                          {MCSig::PartnerLeave, 28, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        OseBaseMessage* msg = Sys::AllocMsg(c.size, c.signal);
        if (c.size > 28)
            reinterpret_cast<uint8_t*>(msg)[28] = 0x5A;
        Post(msg);
        Sync();
        if (c.signal == MCSig::PartnerByte) {
            EXPECT_EQ(PoolByte(kPoolPartnerByte2) == 0x5A, c.read);
        } else if (c.read) {
            EXPECT_TRUE(iJournal.WaitFor("HSRLinkHandlerProcess", MCSig::PartnerAccepts));
        } else {
            EXPECT_TRUE(ToPartner(MCSig::PartnerAccepts).empty());
        }
    }
    EXPECT_EQ(DiagEvents(MCEvent::ShortMessage).size(), 2u);
}

// The redundancy check at autostart on bus 1: the programming side is asked
// with the phase, and its verdict decides.
struct VerdictCase
{
    const char* name;
    uint32_t signal, verdict;
    uint16_t state;   // afterwards
    uint32_t report;  // event reported, with the verdict as parameter
    uint32_t severity;
};

class McVerdict : public McPartner, public testing::WithParamInterface<VerdictCase>
{
};

TEST_P(McVerdict, TheProgrammingSidesVerdictDecidesTheAutostart)
{
    const VerdictCase& c = GetParam();
    BootPaired(true);
    ASSERT_TRUE(WaitState(6));
    EXPECT_TRUE(HasReport(MCEvent::Autostart, DIAG_INFO, 0));
    ASSERT_TRUE(iJournal.WaitFor("PGProgrammingProcess", MCSig::CheckRedConf));
    const Seen ask = iJournal.Of("PGProgrammingProcess", MCSig::CheckRedConf)[0];
    EXPECT_EQ(ask.bytes.size(), 20u);
    EXPECT_EQ(ask.Word(16), 1u); // phase: level 1 complete

    Post(Words(c.signal, c.verdict, 0, 20));
    if (c.state == 15) {
        ASSERT_TRUE(WaitLevel2());
        EXPECT_TRUE(iJournal.WaitFor("HSRLinkHandlerProcess", MCSig::GoLevel2));
        EXPECT_EQ(ToPartner(MCSig::GoLevel2).size(), 1u);
    }
    ASSERT_TRUE(WaitState(c.state));
    if (c.report != 0) {
        EXPECT_TRUE(HasReport(c.report, c.severity, c.verdict));
    }
    if (c.state == 12) {
        EXPECT_FALSE(DiagEvents(MCEvent::RejectLevel2).empty());
    }
    if (c.state == 11) {
        EXPECT_TRUE(iJournal.WaitFor("PGProgrammingProcess", MCSig::ReCheckRedConf));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Verdicts, McVerdict,
    testing::Values(VerdictCase{"Equal", MCSig::RedCheckOk, 1, 15, 0, 0},
                    VerdictCase{"NotIdentical", MCSig::RedNotIdent, 1, 12, MCEvent::ConfNotIdent,
                                DIAG_INFO},
                    VerdictCase{"PartnerTakes", MCSig::RedNotIdent, 2, 11, MCEvent::ConfNotIdent,
                                DIAG_INFO},
                    VerdictCase{"NoCheck", MCSig::RedNoConfCheck, 1, 12, MCEvent::NoConfCheck,
                                DIAG_WARN}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

// A raise asks the programming side to check with the partner. Master
// control hears of the partner a moment before the programming side knows
// the partner's programming task (its hunt and their state exchange travel
// over the twin link), so the check can come back "no partner" (10038)
// while the partner is there. The raise then waits until the programming
// side knows it (10037) and asks again; the partner lost meanwhile starts
// level 2 alone, and a second without either refuses the raise.
struct RaiseWaitCase
{
    const char* name;
    uint32_t request;  // 11003 or 11007
    uint32_t event;    // what ends the wait (0: the bound passes)
    uint32_t verdict;  // the verdict of the check asked again (0: none asked)
    uint32_t answer;
};

class McRaiseWait : public McPartner, public testing::WithParamInterface<RaiseWaitCase>
{
};

TEST_P(McRaiseWait, ARaiseWaitsForTheProgrammingSideToKnowThePartner)
{
    const RaiseWaitCase& c = GetParam();
    BootPaired(false);
    ASSERT_TRUE(WaitState(12));
    Post(Request(c.request));
    ASSERT_TRUE(iJournal.WaitFor("PGProgrammingProcess", MCSig::CheckRedConf));
    Post(Words(PG_OutSig::McNoPartner, 0, 0, 20));
    // Nothing answered yet: the next answer is the one to 11009.
    Post(Request(MCSig::Request11009));
    OseBaseMessage* answer = Next();
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(CodeOf(answer), MCSig::AnswerRefused) << "the raise was answered " << CodeOf(answer);
    Sys::FreeMsg(&answer);
    EXPECT_FALSE(DiagEvents(MCEvent::WaitPg).empty());

    if (c.event == 0)
        Advance(MC_Master::TIMER_MS);
    else
        Post(Words(c.event, kPartnerId, 0, 20));
    if (c.verdict != 0) {
        ASSERT_TRUE(iJournal.WaitFor("PGProgrammingProcess", MCSig::CheckRedConf, 2));
        Post(Words(c.verdict, 1, 0, 20));
    }
    answer = Next();
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->sig_no, MCSig::IdleResult);
    EXPECT_EQ(CodeOf(answer), c.answer);
    EXPECT_EQ(ReferenceOf(answer), kReference);
    Sys::FreeMsg(&answer);
    if (c.answer == MCSig::Level2Reached) {
        EXPECT_TRUE(WaitLevel2());
    } else {
        // The bound is said in the log.
        EXPECT_TRUE(HasReport(MCEvent::RejectLevel2, DIAG_WARN, MCSig::Timer));
        EXPECT_TRUE(WaitState(12));
    }
    if (c.verdict == MCSig::RedNotIdent) {
        EXPECT_TRUE(HasReport(MCEvent::ConfNotIdent, DIAG_INFO, 1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, McRaiseWait,
    testing::Values(
        RaiseWaitCase{"KnownThenNotIdentical", MCSig::ReachLevel2, MCSig::RedAsk, MCSig::RedNotIdent,
                      MCSig::Level2Reached},
        RaiseWaitCase{"KnownThenEqualAlone", MCSig::ReachLevel2Alone, MCSig::RedAsk, MCSig::RedCheckOk,
                      MCSig::Level2Reached},
        RaiseWaitCase{"PartnerLost", MCSig::ReachLevel2, MCSig::PartnerLost, 0, MCSig::Level2Reached},
        RaiseWaitCase{"NeverKnown", MCSig::ReachLevel2Alone, 0, 0, MCSig::RejectLevel2}),
    [](const testing::TestParamInfo<RaiseWaitCase>& info) { return std::string(info.param.name); });

// --- The partner's record ---

TEST(McBaseConfigPartner, MatchesPartnerComparesTheSharedFieldsAndReportsVersions)
{
    MC_BaseConfig::LoadDefaults();
    DiagSysLog::Instance().Clear();
    MC_BaseConfig::Update([](MC_BaseConfig& own) {
        own.busNumber = 1;
        own.areaVersion = 3;
        own.codeVersion = 9;
    });
    OseBaseMessage* base = MC_BaseConfig::BuildRecordMessage(11000);
    std::vector<uint8_t> body(reinterpret_cast<uint8_t*>(base) + 40,
                              reinterpret_cast<uint8_t*>(base) + 145);
    Sys::FreeMsg(&base);
    constexpr size_t kBus = 68, kConfigWord = 34, kCode = 32, kAutostart = 104, kIp2 = 12;
    struct Case
    {
        const char* name;
        size_t offset;
        uint8_t value;
        bool matches;
    };
    const Case cases[] = {
        {"the own record on the same bus", kBus, 1, false},
        {"the other bus", kBus, 2, true},
        {"another configWord", kConfigWord, 0x77, false},
        {"another autostartFlag", kAutostart, 1, false},
        {"another address", kIp2, 99, false},
        {"another code version only", kCode + 1, 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> partner = body;
        partner[kBus] = 2;
        partner[c.offset] = c.value;
        EXPECT_EQ(MC_BaseConfig::MatchesPartner(partner.data(), partner.size()), c.matches);
    }
    const std::vector<DiagRecord> code = DiagEvents(MCEvent::CodeVersDiff);
    ASSERT_EQ(code.size(), 1u);
    EXPECT_EQ(code[0].param[1], 9u);
    EXPECT_EQ(code[0].param[2], 8u);
    EXPECT_TRUE(DiagEvents(MCEvent::AreaVersDiff).empty());
    EXPECT_FALSE(MC_BaseConfig::MatchesPartner(body.data(), 104));
    MC_BaseConfig::LoadDefaults();
}

} // namespace
