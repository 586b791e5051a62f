// The programming manager with a partner instance, in one process: the test
// plays the partner's programming task (what the twin link would deliver is
// posted to the programming task; what the manager sends to the partner
// reaches the "HSRLinkHandlerProcess" sink) and master control's answers
// come from its fake component.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "PG_DownloadFixture.h"

using namespace pgtest;

namespace {

constexpr uint32_t kPartner = 0x5151;

class PgPartner : public PgDownload
{
protected:
    void SetUp() override
    {
        PgDownload::SetUp();
        MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.monoFlag = 0; });
    }
    void TearDown() override
    {
        // The sinks may stop before the programming task: no deregistration.
        MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.monoFlag = 1; });
        PgDownload::TearDown();
        MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.busNumber = 1; });
    }

    // A message of the partner's manager: `size` bytes, words at 28 and 32.
    void FromPartner(uint32_t signal, uint32_t size = 28, uint32_t word28 = 0, uint32_t word32 = 0)
    {
        OseBaseMessage* msg = Padt(signal, size);
        if (size >= 32)
            std::memcpy(reinterpret_cast<uint8_t*>(msg) + 28, &word28, 4);
        if (size >= 36)
            std::memcpy(reinterpret_cast<uint8_t*>(msg) + 32, &word32, 4);
        Post(msg);
    }
    // A programming answer of the partner's programming task.
    void PartnerAnswer(uint32_t signal, uint16_t confNo = 0)
    {
        OseBaseMessage* msg = Padt(signal, 36, PG_Route::Answer, 0, kPartner);
        static_cast<PG_PadtMsg*>(msg)->confNo = confNo;
        Post(msg);
    }
    // What the manager sent towards the partner (through the twin link).
    Received ToPartner(uint32_t signal)
    {
        Received r = WaitFor(gHSRLinkHandlerProcessId, signal);
        EXPECT_EQ(Word(r, 16), kPartner) << signal;
        return r;
    }
    Received ToMc(uint32_t signal) { return WaitFor(iMc.GetThreadId(), signal); }

    // The hunt answers with the partner, whose state class is `partnerClass`.
    void FindPartner(uint32_t partnerClass = 0)
    {
        OseBaseMessage* found = Sys::AllocMsg(20, PG_Sig::PartnerFound);
        std::memcpy(reinterpret_cast<uint8_t*>(found) + 16, &kPartner, 4);
        Post(found);
        const Received watch = WaitFor(gHSRLinkHandlerProcessId, 81002);
        EXPECT_EQ(Word(watch, 16), kPartner);
        ToPartner(PG_MgrSig::StateAsk);
        FromPartner(PG_MgrSig::StateAnswer, 36, partnerClass);
        ToMc(PG_OutSig::McPartnerKnown);
    }
    // Everything posted so far has been run: a configuration message no
    // object takes is answered by the programming task in any state.
    void Settle()
    {
        Request(PG_Padt::ConfMsg, 98, 60500);
        WaitFor(gOPCProcessId, PG_Padt::ConfNok);
    }
    // A connection of the pipe requester, opened through the partner.
    void OpenWithPartner()
    {
        Request(PG_Padt::Open, 7, 0x7F000001);
        ToPartner(PG_MgrSig::PartnerOpen);
        FromPartner(PG_MgrSig::OpenAccepted);
        Answer(PG_MgrSig::LinkOpened);
        ToPartner(PG_MgrSig::PartnerOpened);
    }
    size_t Count(uint32_t eventId)
    {
        size_t n = 0;
        for (const DiagRecord& record : DiagSysLog::Instance().Records())
            n += record.eventId == eventId ? 1 : 0;
        return n;
    }
    // The check data of this instance's partner: the own partitions and
    // the own base configuration as the other bus holds it.
    std::vector<uint8_t> PartnerCheckData(bool samePartitions)
    {
        std::vector<uint8_t> data(PG_Manager::CHECK_SIZE, 0);
        for (uint32_t partition = 0; partition < 3; ++partition) {
            PG_FlashIf::Partition entry;
            iFlash.GetPartition(partition, entry);
            const uint32_t values[] = {entry.offset, entry.length,
                                       entry.crc ^ (samePartitions || partition != 1 ? 0 : 1)};
            std::memcpy(data.data() + 32 + partition * 12, values, 12);
        }
        MC_BaseConfig::Update([](MC_BaseConfig& config) { config.busNumber = 2; });
        MC_BaseConfig::WriteStoredRecord(data.data() + 68);
        MC_BaseConfig::Update([](MC_BaseConfig& config) { config.busNumber = 1; });
        return data;
    }
    void PostCheckData(uint32_t signal, const std::vector<uint8_t>& data)
    {
        OseBaseMessage* msg = Sys::AllocMsg(static_cast<uint32_t>(data.size()), signal);
        std::memcpy(reinterpret_cast<uint8_t*>(msg) + 16, data.data() + 16, data.size() - 16);
        Post(msg);
    }
};

// --- Partner bookkeeping ---

TEST_F(PgPartner, TheHuntAnswerStartsSupervisionAndTheDeathOfThePartnerANewHunt)
{
    OseBaseMessage* found = Sys::AllocMsg(20, PG_Sig::PartnerFound);
    std::memcpy(reinterpret_cast<uint8_t*>(found) + 16, &kPartner, 4);
    Post(found);
    const Received watch = WaitFor(gHSRLinkHandlerProcessId, 81002);
    EXPECT_EQ(Word(watch, 16), kPartner);
    const Received ask = ToPartner(PG_MgrSig::StateAsk);
    EXPECT_GE(ask.bytes.size(), 32u);
    EXPECT_EQ(Word(ask, 28), 0u) << "state class of Closed";
    EXPECT_EQ(Word(ask, 32), 0u) << "no connection flags";
    FromPartner(PG_MgrSig::StateAnswer, 36, 0);
    ToMc(PG_OutSig::McPartnerKnown);

    // With the partner known an open goes through it.
    Request(PG_Padt::Open, 7, 0x7F000001);
    ToPartner(PG_MgrSig::PartnerOpen);
    FromPartner(PG_MgrSig::PartnerOpenRefused);
    Answer(PG_Padt::OpenNok);

    // The partner dies: its id is forgotten and a new hunt begins.
    Post(Sys::AllocMsg(sizeof(OseBaseMessage), PG_MgrSig::PartnerDied));
    const Received hunt = WaitFor(gHSRLinkHandlerProcessId, 81004);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(hunt.bytes.data()) + 28).find("ENBG2/"),
              std::string::npos);
    Request(PG_Padt::Open, 8, 0x7F000001);
    Answer(PG_MgrSig::LinkOpened, 8); // opened alone
}

// The partner's state class 3 (in a connection) makes bus 2 end its own
// connection and follow the partner's; bus 1 keeps its connection.
TEST_F(PgPartner, Bus2YieldsToAPartnerInAConnectionAndBus1DoesNot)
{
    for (uint8_t bus : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "bus " << int(bus));
        MC_BaseConfig::Update([&](MC_BaseConfig& config) { config.busNumber = bus; });
        FindPartner();
        OpenWithPartner();
        WaitFor(gPGLinkHandlerProcessId, PG_OutSig::LinkOpen);
        // The partner restarted and is found again, in a connection.
        OseBaseMessage* found = Sys::AllocMsg(20, PG_Sig::PartnerFound);
        std::memcpy(reinterpret_cast<uint8_t*>(found) + 16, &kPartner, 4);
        Post(found);
        const Received ask = ToPartner(PG_MgrSig::StateAsk);
        EXPECT_EQ(Word(ask, 28), 3u);
        FromPartner(PG_MgrSig::StateAsk, 36, 3, PG_Manager::FLAG_OPEN);
        ToPartner(PG_MgrSig::StateAnswer);
        Settle();
        EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::OPEN);
        if (bus == 2) {
            WaitFor(gPGLinkHandlerProcessId, PG_OutSig::LinkClose);
            ToMc(PG_OutSig::McDone);
            EXPECT_EQ(iTask.Manager().GetConnectionFlags(),
                      PG_Manager::FLAG_OPEN | PG_Manager::FLAG_PARTNER);
            // It follows: its own link closing does not end the connection.
            Post(Sys::AllocMsg(sizeof(OseBaseMessage), PG_MgrSig::LinkClosed));
            Settle();
            EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::OPEN);
            FromPartner(PG_MgrSig::PartnerLinkClosed);
        } else {
            EXPECT_EQ(iTask.Manager().GetConnectionFlags(), PG_Manager::FLAG_OPEN);
            Post(Sys::AllocMsg(sizeof(OseBaseMessage), PG_MgrSig::LinkClosed));
        }
        ToMc(PG_OutSig::McTakeoverDone);
        Settle();
        EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::CLOSED);
        iBacklog.clear();
    }
}

// The state sent in the exchange is the state of that moment: a connection
// of this instance that ends before the partner's answer has come must
// still be told to the partner, which follows the connection it was told
// of and would otherwise refuse every open for ever.
TEST_F(PgPartner, AConnectionThatEndsWhileTheStatesAreExchangedIsToldToThePartner)
{
    Request(PG_Padt::Open, 7, 0x7F000001);
    Answer(PG_MgrSig::LinkOpened, 7); // opened alone
    OseBaseMessage* found = Sys::AllocMsg(20, PG_Sig::PartnerFound);
    std::memcpy(reinterpret_cast<uint8_t*>(found) + 16, &kPartner, 4);
    Post(found);
    const Received ask = ToPartner(PG_MgrSig::StateAsk);
    EXPECT_EQ(Word(ask, 28), 3u) << "in a connection";

    Post(Sys::AllocMsg(sizeof(OseBaseMessage), PG_MgrSig::LinkClosed));
    ToPartner(PG_MgrSig::PartnerLinkClosed);
    ToMc(PG_OutSig::McDone);
    FromPartner(PG_MgrSig::StateAnswer, 36, 0);
    ToMc(PG_OutSig::McPartnerKnown);
    Settle();
    EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::CLOSED);
}

// Both instances opened a connection of their own before they knew each
// other. The end of the partner's connection is no end of this one: only a
// connection that follows the partner's ends with it.
TEST_F(PgPartner, TheEndOfThePartnersOwnConnectionLeavesTheOwnOneOpen)
{
    Request(PG_Padt::Open, 7, 0x7F000001);
    Answer(PG_MgrSig::LinkOpened, 7); // opened alone
    FindPartner(3);
    FromPartner(PG_MgrSig::PartnerLinkClosed);
    Settle();
    EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::OPEN);
    EXPECT_EQ(iTask.Manager().GetConnectionFlags(), PG_Manager::FLAG_OPEN);
    for (const Received& r : iBacklog)
        EXPECT_NE(r.Signal(), PG_OutSig::McDone) << "the connection ended";
}

// --- The check against the partner ---

TEST_F(PgPartner, TheVerdictOfThePartnerGoesToMasterControl)
{
    FindPartner();
    struct Case
    {
        uint32_t verdict, toMc;
    };
    for (const Case c : {Case{20046, 10025}, Case{20047, 10026}, Case{20048, 10043}}) {
        SCOPED_TRACE(c.verdict);
        OseBaseMessage* check = Sys::AllocMsg(20, PG_MgrSig::CheckRequest);
        const uint32_t word = 0x31;
        std::memcpy(reinterpret_cast<uint8_t*>(check) + 16, &word, 4);
        Post(check);
        const Received data = ToPartner(PG_MgrSig::CheckData);
        ASSERT_EQ(data.bytes.size(), PG_Manager::CHECK_SIZE);
        EXPECT_EQ(Word(data, 28), word);
        PG_FlashIf::Partition entry;
        iFlash.GetPartition(2, entry);
        EXPECT_EQ(Word(data, 32 + 24 + 4), entry.length);
        EXPECT_EQ(Word(data, 32 + 24 + 8), entry.crc);
        std::vector<uint8_t> own(MC_BaseConfig::RECORD_SIZE);
        MC_BaseConfig::WriteStoredRecord(own.data());
        EXPECT_TRUE(std::equal(own.begin(), own.end(), data.bytes.begin() + 68));

        FromPartner(c.verdict, 32, 7);
        const Received verdict = ToMc(c.toMc);
        EXPECT_EQ(verdict.bytes.size(), 20u);
        EXPECT_EQ(Word(verdict, 16), 7u) << "the partner's state byte";
        // The exchange was the only reason of the connection.
        ToMc(PG_OutSig::McTakeoverDone);
        Settle();
        EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::CLOSED);
    }
    EXPECT_EQ(Count(20110), 1u) << "the busy partner is reported";
}

TEST_F(PgPartner, ThePartnersCheckDataAreComparedWithTheOwn)
{
    FindPartner();
    for (bool same : {true, false}) {
        SCOPED_TRACE(same);
        PostCheckData(PG_MgrSig::CheckData, PartnerCheckData(same));
        const Received verdict =
            ToPartner(same ? PG_MgrSig::CheckEqual : PG_MgrSig::CheckDifferent);
        EXPECT_EQ(verdict.bytes.size(), 32u);
        EXPECT_EQ(Word(verdict, 28), MC_BaseConfig::Get().phase);
        Settle();
        EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::CLOSED);
    }
}

// A check request in a busy state is answered 10030 to master control;
// check data of the partner arriving then get 20048 with the own state byte.
TEST_F(PgPartner, ChecksInABusyStateAreRefused)
{
    FindPartner();
    OpenWithPartner();
    Configure();
    OseBaseMessage* check = Sys::AllocMsg(20, PG_MgrSig::CheckRequest);
    Post(check);
    ToMc(PG_OutSig::McCheckBusy);
    PostCheckData(PG_MgrSig::CheckDataTransmit, PartnerCheckData(true));
    const Received busy = ToPartner(PG_MgrSig::PartnerBusy);
    EXPECT_EQ(Word(busy, 28), MC_BaseConfig::Get().phase);
    Settle();
    EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::CONFIGURING);
    EXPECT_EQ(Count(20110), 2u);
}

// --- Bad input from the partner ---

TEST_F(PgPartner, MessagesOfThePartnerShorterThanTheirFormAreDropped)
{
    FindPartner();
    struct Case
    {
        uint32_t signal, size;
    };
    const Case cases[] = {{20044, 172}, {20045, 36}, {20046, 28}, {20057, 31}, {20056, 16},
                          {20000, 20}};
    for (const Case c : cases) {
        SCOPED_TRACE(c.signal);
        const size_t before = Count(PG_Event::ShortMessage);
        Post(Sys::AllocMsg(c.size, c.signal));
        Settle();
        EXPECT_EQ(Count(PG_Event::ShortMessage), before + 1);
        EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::CLOSED);
    }
    for (const Received& r : iBacklog)
        EXPECT_NE(r.from, gHSRLinkHandlerProcessId) << r.Signal();
}

// --- Transmit, compare, takeover ---

class PgSecondSequence : public PgPartner
{
protected:
    void SetUp() override
    {
        PgPartner::SetUp();
        // Each component uploads one record and ends.
        for (auto [fake, first, next] : {std::tuple{&iMc, 10023u, 10024u},
                                         std::tuple{&iDd, 40009u, 40010u},
                                         std::tuple{&iKk, 50030u, 50031u}}) {
            fake->On(first, PG_ObjSig::SecondFirstValue, 11000 + first);
            fake->On(next, PG_ObjSig::SecondEnd);
        }
    }
};

TEST_F(PgSecondSequence, ATransmitSendsEachObjectToThePartnerAndAnswersAtTheEnd)
{
    FindPartner();
    OpenWithPartner();
    Request(PG_Padt::TransmitToRed, 40);
    ToPartner(PG_MgrSig::TransmitWanted);
    FromPartner(PG_MgrSig::TransmitReady);
    const Received start = ToPartner(PG_Padt::ConfigurStart);
    EXPECT_EQ(start.Padt().routeFlags & (PG_Route::SeenFirst | PG_Route::SeenSecond), 0);
    PartnerAnswer(PG_Padt::ConfigurStarted);
    for (uint16_t confNo = 0; confNo < 3; ++confNo) {
        SCOPED_TRACE(confNo);
        const Received record = ToPartner(PG_Padt::ConfMsgOpen);
        EXPECT_EQ(record.Padt().routeFlags & PG_Route::Answer, PG_Route::Answer);
        PartnerAnswer(PG_Padt::ConfOk, confNo);
    }
    ToPartner(PG_Padt::ConfigurEnd);
    PartnerAnswer(PG_Padt::Stored);
    const Received done = Answer(PG_Padt::TransmitDone, 40);
    EXPECT_EQ(done.Padt().remotePid, kPid);
    ToPartner(PG_MgrSig::ExchangeFinished);
    Settle();
    EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::OPEN);
    EXPECT_EQ(iTask.Manager().GetConnectionFlags(), PG_Manager::FLAG_OPEN);
}

TEST_F(PgSecondSequence, ATransmitThePartnerRefusesIsAnsweredNotOk)
{
    FindPartner();
    OpenWithPartner();
    Request(PG_Padt::TransmitToRed, 41);
    ToPartner(PG_MgrSig::TransmitWanted);
    FromPartner(PG_MgrSig::TransmitReady);
    ToPartner(PG_Padt::ConfigurStart);
    PartnerAnswer(PG_Padt::ConfigurStartNok);
    Answer(PG_Padt::TransmitToRedNok, 41);
    ToPartner(PG_MgrSig::ExchangeFinished);
    Settle();
    EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::OPEN);
}

// The twin link drops what is on its way when it starts again, and answers
// the watch of the partner: a transmit that waits for the partner's first
// answer is refused then, whether the link's watch (20011) or master control
// (20060) tells of the loss, and the connection stays open.
TEST_F(PgSecondSequence, ATransmitWaitingForThePartnerIsRefusedWhenThePartnerIsLost)
{
    for (uint32_t lost : {PG_MgrSig::PartnerDied, PG_MgrSig::PartnerGone}) {
        SCOPED_TRACE(lost);
        FindPartner();
        OpenWithPartner();
        Request(PG_Padt::TransmitToRed, 42);
        ToPartner(PG_MgrSig::TransmitWanted);
        Post(Sys::AllocMsg(sizeof(OseBaseMessage), lost));
        Answer(PG_Padt::TransmitToRedNok, 42);
        WaitFor(gHSRLinkHandlerProcessId, 81004); // the hunt for the partner anew
        Settle();
        EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::OPEN);
        // The connection ends as any other.
        Post(Sys::AllocMsg(sizeof(OseBaseMessage), PG_MgrSig::LinkClosed));
        Settle();
        EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::CLOSED);
    }
}

// The same loss while master control's check waits for the partner's
// verdict: master control hears "no check" (10038) as it does when there is
// no partner, once, and the manager is back where the check found it, with
// the partner forgotten. A check of master control alone opens a
// connection for itself, which ends with it; one during vantor's
// connection leaves that connection open.
TEST_F(PgSecondSequence, ACheckWaitingForThePartnersVerdictEndsWhenThePartnerIsLost)
{
    struct Case
    {
        uint32_t request;   // master control's check
        uint32_t toPartner; // the check data it sends
        bool vantorOpen;
    };
    const Case cases[] = {
        {PG_MgrSig::CheckRequest, PG_MgrSig::CheckData, true},
        {PG_MgrSig::CheckTransmitRequest, PG_MgrSig::CheckDataTransmit, true},
        {PG_MgrSig::CheckRequest, PG_MgrSig::CheckData, false},
        {PG_MgrSig::CheckTransmitRequest, PG_MgrSig::CheckDataTransmit, false},
    };
    for (const Case c : cases) {
        for (uint32_t lost : {PG_MgrSig::PartnerDied, PG_MgrSig::PartnerGone}) {
            SCOPED_TRACE(testing::Message() << c.request << (c.vantorOpen ? " open " : " alone ")
                                            << lost);
            FindPartner();
            if (c.vantorOpen)
                OpenWithPartner();
            Post(Sys::AllocMsg(20, c.request));
            ToPartner(c.toPartner);
            Post(Sys::AllocMsg(sizeof(OseBaseMessage), lost));
            ToMc(PG_OutSig::McNoPartner);
            WaitFor(gHSRLinkHandlerProcessId, 81004); // the hunt for the partner anew
            if (!c.vantorOpen)
                ToMc(PG_OutSig::McTakeoverDone);
            Settle();
            EXPECT_EQ(iTask.Manager().GetStateNumber(),
                      c.vantorOpen ? PG_Manager::OPEN : PG_Manager::CLOSED);
            EXPECT_EQ(iTask.GetPartnerId(), 0u);
            for (const Received& r : iBacklog)
                EXPECT_FALSE(r.from == iMc.GetThreadId() && r.Signal() == PG_OutSig::McNoPartner)
                    << "master control answered twice";
            if (c.vantorOpen) {
                Post(Sys::AllocMsg(sizeof(OseBaseMessage), PG_MgrSig::LinkClosed));
                Settle();
                EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::CLOSED);
            }
            iBacklog.clear();
        }
    }
}

TEST_F(PgSecondSequence, ACompareUploadsEachObjectToTheRequester)
{
    OpenConnection();
    Request(PG_Padt::Compare, 42);
    for (uint16_t confNo = 0; confNo < 3; ++confNo) {
        SCOPED_TRACE(confNo);
        const Received record = Answer(PG_Padt::ConfMsgOpen, 42);
        EXPECT_EQ(BigU16(record, 38), confNo == 0 ? 21023 : confNo == 1 ? 51009 : 61030);
        Request(PG_Padt::ConfOk, 42);
    }
    Answer(PG_Padt::CompareDone, 42);
}

// The takeover of the partner's configuration: the partner answers 82027,
// the records reach the objects (a record for a fourth object is dropped),
// the end of the data goes back to the partner, whose store answer lets
// this instance store.
TEST_F(PgSecondSequence, AnOnlineTakeoverReceivesFromThePartnerAndStores)
{
    iMc.On(PG_OutSig::McForwardTakeover, PG_MgrSig::TakeoverGranted);
    FindPartner();
    OpenWithPartner();
    Request(PG_Padt::OlRedTakeover, 43);
    ToMc(PG_OutSig::McForwardTakeover);
    const Received toPartner = ToPartner(PG_Padt::OlRedTakeover);
    EXPECT_EQ(toPartner.Padt().routeFlags & (PG_Route::SeenFirst | PG_Route::SeenSecond), 0);
    PartnerAnswer(PG_Padt::OlRedStarted);
    Answer(PG_Padt::OlRedStarted, 43);
    Settle();
    EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::OL_RED_RECEIVING);

    PartnerAnswer(PG_Padt::ConfOk, 3);
    Settle();
    EXPECT_EQ(Count(PG_Event::BadConfNo), 1u);
    EXPECT_EQ(iTask.Manager().GetStateNumber(), PG_Manager::OL_RED_RECEIVING);

    Request(PG_Padt::OlRedDataEnd, 44);
    ToPartner(PG_Padt::OlRedDataEnd);
    PartnerAnswer(PG_Padt::Stored);
    Answer(PG_Padt::Stored, 44);
    ToMc(PG_OutSig::McTakeoverDone);
}

} // namespace
