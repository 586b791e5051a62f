// The protocol's parts that the protocol task's thread is not needed for:
// the token record's newer test, the bytes of the protocol frames and
// signals, the node cursor, the token-time statistics, the service answers
// (to scripted controllers on 127.36.<test>.x at their port 6005, through a
// station port of the test's own) and the routing decision.
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include "KK_ControllerPeer.h"
#include "KK_ProtoFixture.h"
#include "KK_KovaProto.h"
#include "KK_KovaProtoTask.h"
#include "KK_LinkSearch.h"
#include "KK_ProtoFrames.h"
#include "KOE_OrderMsg.h"
#include "KOE_Signals.h"
#include "WB_RilkTaskIds.h"
#include "WB_WinAppTimer.h"
#include "WB_WinTimerManager.h"

namespace {

using namespace kktest;
using namespace kkproto;

// The copy takes in the 16-byte signal head, so an index in the result is an offset in the block:
// a frame's payload starts at 36, a twin signal's first word at 28. The size comes from
// messageLength and the block is read at once, so a codec's result that can be null has to be
// checked before it is passed in.
std::vector<uint8_t> Bytes(const WB_MsgPtr& block)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(block.get());
    return std::vector<uint8_t>(bytes, bytes + block->messageLength);
}

// The defaults fill the words that most cases do not vary, so a case such as Token(4, 9) differs
// from its partner in generation and sequence alone. The receive time is not a parameter and keeps
// what the record's constructor gives it; a test that depends on the time held sets receiveTime
// itself.
KK_TokenRecord Token(uint32_t generation, uint32_t sequence, uint32_t addressee = 7,
                      uint32_t elapsed = 0, uint32_t missCount = 0)
{
    KK_TokenRecord r;
    r.generation = generation;
    r.sequence = sequence;
    r.addressee = addressee;
    r.elapsed = elapsed;
    r.missCount = missCount;
    return r;
}

// A received frame block of `size` bytes (its frame length field the
// wire length unless `frameLength` says otherwise).
OseBaseMessage* Frame(uint32_t type, uint32_t source, uint32_t destination, uint32_t size,
                      int frameLength = -1)
{
    // The block has the form in which the network hands a frame to a task: the signal says
    // datagram and the frame type sits inside the head. The caller owns the block and has to free
    // it or pass it on.
    OseBaseMessage* block = Sys::AllocMsg(size, SysSig::NetDatagram);
    auto* bytes = reinterpret_cast<uint8_t*>(block);
    // A block shorter than the head gets no head fields at all, because writing them would run
    // past its end. The routing case with 35 bytes uses this to present a frame that cannot be
    // identified.
    if (size >= MsgHead::kSize) {
        MsgHead head;
        head.frameType = type;
        head.source = source;
        head.destination = destination;
        // The length field leaves out 4 of the block's bytes, so a block of 56 carries 52 here. A
        // caller can force another value: 56 bytes with a length of 40 makes the head contradict
        // what was received, and the routing decision has to notice that.
        head.frameLength = static_cast<uint16_t>(frameLength < 0 ? size - 4 : frameLength);
        head.WriteFrameFields(bytes, size);
    }
    return block;
}

OseBaseMessage* Signal(uint32_t signal, uint32_t size, uint32_t sender = 0, uint32_t nodeAt28 = 0)
{
    // The sender decides whether the routing takes the signal for one of the twin's, so a case of
    // that kind passes the twin link's task id; the default 0 stands for a local signal.
    OseBaseMessage* block = Sys::AllocMsg(size, signal);
    block->sender = sender;
    // The node word covers the bytes 28 to 31, so it is written from a size of 32 on. A block of
    // 28 bytes stays without a node, which is what the case of a link signal with its node missing
    // needs.
    if (size >= 32)
        std::memcpy(reinterpret_cast<uint8_t*>(block) + 28, &nodeAt28, 4);
    return block;
}

OseBaseMessage* Expiry(uint32_t timerSignal, uint32_t userWord1)
{
    // The message's own signal is the timer expiry; the signal the timer stands for travels in
    // timerId and the node of a link timer in userWord1. The routing has to unpack both, which is
    // why a case expects 54053 or 55012 and not the number of the expiry itself.
    auto* expiry = reinterpret_cast<WB_TimerExpiryMsg*>(
        Sys::AllocMsg(sizeof(WB_TimerExpiryMsg), SysSig::TimerExpiry));
    expiry->timerId = timerSignal;
    expiry->userWord1 = userWord1;
    // The caller gets the address of the head inside the larger block and owns the whole of it;
    // freeing it by this pointer works as for a plain signal.
    return &expiry->head;
}

// The newer test

TEST(KkTokenRecord, TheCurrentRecordRefusesOnlyWhatIsBehindIt)
{
    // The generation decides first and the sequence counts when the generations are equal:
    // generation 5 with sequence 0 beats generation 4 with sequence 100. Both words are compared
    // around the wrap of 32 bits, so 1 lies two steps ahead of 0xFFFFFFFF and not far behind it.
    // Equal records are not newer, so a repeated frame gets through.
    struct Case
    {
        const char* what;
        KK_TokenRecord current;
        KK_TokenRecord received;
        // True when the current record is newer than the received one. In the case half the range
        // apart the current generation is 0x7FFFFFFF greater, and that distance no longer counts
        // as newer: the received record wins there.
        bool refused;
    };
    const Case cases[] = {
        {"sequence wraps: 0xFFFFFFFF current, 1 received", Token(4, 0xFFFFFFFF), Token(4, 1), false},
        {"equal records", Token(4, 9), Token(4, 9), false},
        {"received sequence ahead", Token(4, 9), Token(4, 10), false},
        {"current sequence ahead", Token(4, 10), Token(4, 9), true},
        {"current generation ahead", Token(5, 0), Token(4, 100), true},
        {"current generation ahead across the wrap", Token(1, 0), Token(0xFFFFFFFF, 100), true},
        {"received generation ahead", Token(4, 100), Token(5, 0), false},
        {"half the range apart counts as ahead", Token(0x7FFFFFFF, 0), Token(0, 0), false},
        {"elapsed and missCount do not count", Token(4, 9, 7, 0, 0), Token(4, 9, 7, 30, 3), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.current.IsNewerThan(c.received), c.refused);
    }
}

TEST(KkTokenRecord, ResetCopyAndReceiveTime)
{
    KK_TokenRecord r = Token(1, 2, 3, 4, 5);
    // Reset clears the four counting words, sets the addressee to 0xFFFFFFFF for no station, and
    // takes the time from its argument. The comparison below succeeds although the time is 777,
    // because SameWords leaves the receive time out.
    r.Reset(777);
    EXPECT_TRUE(r.SameWords(Token(0, 0, 0xFFFFFFFF, 0, 0)));
    EXPECT_EQ(r.receiveTime, 777u);
    KK_TokenRecord copy;
    copy.CopyWithTime(Token(9, 8, 7, 6, 5));
    // The time is set after the first copy and before the second, so the 42 found in the last
    // record can have come from nowhere but the copy. Set before the first copy, it would have
    // been overwritten by the time of that source.
    copy.SetReceiveTime(42);
    KK_TokenRecord other;
    other.CopyWithTime(copy);
    EXPECT_TRUE(other.SameWords(Token(9, 8, 7, 6, 5)));
    EXPECT_EQ(other.receiveTime, 42u);
}

// The bytes of frames and signals

TEST(KkProtoFrames, TokenFramesCarryTheRecordBigEndianAtByte36)
{
    const KK_Route route{5, 9};
    // The four frame types that carry a token record share one layout: 36 bytes of head and five
    // words of record, 56 in all.
    for (uint32_t type : {51001u, 51002u, 51030u, 51031u}) {
        SCOPED_TRACE(type);
        WB_MsgPtr block = KK_Encode(route, KK_TokenFrame{type, Token(0x01020304, 0x0A0B0C0D, 9, 0x20, 3)});
        ASSERT_TRUE(block);
        const std::vector<uint8_t> b = Bytes(block);
        ASSERT_EQ(b.size(), 56u);
        // The first 16 bytes are the local signal head, which is not part of what this test fixes,
        // so the comparison starts behind them. From there the numbers stand high byte first: type
        // 51001 is 0xC739 and appears as 0, 0, C7, 39, and the length 52 is the block's 56 less 4.
        const std::vector<uint8_t> tail(b.begin() + 16, b.end());
        EXPECT_EQ(tail, (std::vector<uint8_t>{0, 0, uint8_t(type >> 8), uint8_t(type), 0, 0, 0, 5, 0, 0, 0, 9,
                                              0, 52, 0, 0, 0, 0, 0, 0,
                                              1, 2, 3, 4, 0x0A, 0x0B, 0x0C, 0x0D, 0, 0, 0, 9,
                                              0, 0, 0, 0x20, 0, 0, 0, 3}));
        KK_TokenFrame back;
        ASSERT_EQ(KK_Decode(b.data(), b.size(), back), KOE_Decode::Ok);
        EXPECT_EQ(back.type, type);
        EXPECT_TRUE(back.record.SameWords(Token(0x01020304, 0x0A0B0C0D, 9, 0x20, 3)));
        // One byte less than the layout has to be refused as a whole, since the last word of the
        // record would otherwise be read past the end of the data.
        EXPECT_EQ(KK_Decode(b.data(), 55, back), KOE_Decode::Short);
    }
}

TEST(KkProtoFrames, WordAndHeadFrames)
{
    const KK_Route route{5, 9};
    // A word frame adds two 16-bit halves to the head, 40 bytes in all: the value 0x1234 goes out
    // as 12 34 and the active flag as 00 01.
    WB_MsgPtr alive = KK_Encode(route, KK_WordFrame{51011, 0x1234, 1});
    const std::vector<uint8_t> a = Bytes(alive);
    ASSERT_EQ(a.size(), 40u);
    EXPECT_EQ(std::vector<uint8_t>(a.begin() + 36, a.end()), (std::vector<uint8_t>{0x12, 0x34, 0, 1}));
    KK_WordFrame word;
    ASSERT_EQ(KK_Decode(a.data(), a.size(), word), KOE_Decode::Ok);
    EXPECT_EQ(word.type, 51011u);
    EXPECT_EQ(word.value, 0x1234);
    EXPECT_EQ(word.active, 1);
    EXPECT_EQ(KK_Decode(a.data(), 39, word), KOE_Decode::Short);

    // These types consist of the head alone, so their block is 36 bytes and decoding yields
    // nothing but the type. The block is copied and decoded by size to show that the head by
    // itself is enough for the decoder.
    for (uint32_t type : {51012u, 51020u, 51021u, 51022u, 51024u, 58010u}) {
        WB_MsgPtr head = KK_Encode(route, KK_HeadFrame{type});
        ASSERT_TRUE(head);
        EXPECT_EQ(head->messageLength, 36u);
        KK_HeadFrame back;
        const std::vector<uint8_t> h = Bytes(head);
        EXPECT_EQ(KK_Decode(h.data(), h.size(), back), KOE_Decode::Ok);
        EXPECT_EQ(back.type, type);
    }
    // Each codec keeps to its own types.
    EXPECT_FALSE(KK_Encode(route, KK_HeadFrame{51001}));
    // An encoder answers a type that is not its own with a null block, so the callers that build
    // frames from a variable type have to check the result.
    EXPECT_FALSE(KK_Encode(route, KK_WordFrame{51020, 0, 0}));
    EXPECT_FALSE(KK_Encode(route, KK_TokenFrame{51010, {}}));
    KK_TokenFrame token;
    // The word frame has 40 bytes, which is also too few for a token frame, yet the answer is
    // Inconsistent and not Short. The type is therefore judged before the length, and a caller can
    // tell a wrong type from a frame that was cut.
    EXPECT_EQ(KK_Decode(a.data(), a.size(), token), KOE_Decode::Inconsistent);
}

TEST(KkProtoFrames, TwinSignalsAndTheirShortBlocks)
{
    // The twin's signals stay inside the station, and their words are in host order, unlike the
    // frames: the test copies them straight into integers. The generation stands at byte 28, the
    // last sender at 52 and the two flags in the last two bytes, 56 and 57. The 16-bit word at 26
    // repeats the block's size.
    KK_TwinState state{54024, Token(3, 4, 5, 6, 7), 9, 1, 1};
    WB_MsgPtr block = KK_Encode(state);
    std::vector<uint8_t> b = Bytes(block);
    ASSERT_EQ(b.size(), 58u);
    uint32_t word = 0;
    std::memcpy(&word, b.data() + 28, 4);
    EXPECT_EQ(word, 3u);
    std::memcpy(&word, b.data() + 52, 4);
    EXPECT_EQ(word, 9u);
    uint16_t half = 0;
    std::memcpy(&half, b.data() + 26, 2);
    EXPECT_EQ(half, 58u);
    EXPECT_EQ(b[56], 1);
    EXPECT_EQ(b[57], 1);
    KK_TwinState back;
    ASSERT_EQ(KK_Decode(b.data(), b.size(), back), KOE_Decode::Ok);
    EXPECT_TRUE(back.record.SameWords(state.record));
    EXPECT_EQ(back.lastSender, 9u);
    // A short form, or a state whose messageLength claims more than the
    // block holds, is refused before a field is read.
    WB_MsgPtr shortForm = KK_Encode(KK_TwinShort{54003, false, 0});
    EXPECT_EQ(shortForm->messageLength, 28u);
    std::vector<uint8_t> s = Bytes(shortForm);
    EXPECT_EQ(KK_Decode(s.data(), s.size(), back), KOE_Decode::Short);
    // The bytes still claim 58 in their own length fields, but the decoder is given 40. It has to
    // go by the size handed to it, since the claimed one would lead it past the end.
    EXPECT_EQ(KK_Decode(b.data(), 40, back), KOE_Decode::Short);

    // The short form comes in two lengths, 28 bytes without a node and 32 with one. The receiver
    // learns from the decoded withNode whether nodeId means anything.
    WB_MsgPtr withNode = KK_Encode(KK_TwinShort{54050, true, 12});
    std::vector<uint8_t> n = Bytes(withNode);
    ASSERT_EQ(n.size(), 32u);
    KK_TwinShort node;
    ASSERT_EQ(KK_Decode(n.data(), n.size(), node), KOE_Decode::Ok);
    EXPECT_TRUE(node.withNode);
    EXPECT_EQ(node.nodeId, 12u);

    // A delivery has no room for anything beyond its 40 bytes: the 16-byte head, the five words of
    // the record and the last sender. One byte less is refused.
    WB_MsgPtr deliver = KK_Encode(KK_Deliver{Token(8, 0, kOwn), 4});
    std::vector<uint8_t> d = Bytes(deliver);
    ASSERT_EQ(d.size(), 40u);
    KK_Deliver delivered;
    ASSERT_EQ(KK_Decode(d.data(), d.size(), delivered), KOE_Decode::Ok);
    EXPECT_TRUE(delivered.record.SameWords(Token(8, 0, kOwn)));
    EXPECT_EQ(delivered.lastSender, 4u);
    EXPECT_EQ(KK_Decode(d.data(), 39, delivered), KOE_Decode::Short);

    EXPECT_EQ(KK_EncodePrimaryStart(52021)->messageLength, 16u);
    // The encoder accepts 52021 and returns a null block for 52002, so its result must not be read
    // unchecked when the signal is not a constant.
    EXPECT_FALSE(KK_EncodePrimaryStart(52002));
}

TEST(KkProtoFrames, TokenTimesAndDataUpdateForVantor)
{
    // The three times follow the 16-byte head as one word apiece, which gives 28 bytes, and 27 are
    // refused. The data update has no content at all: its signal number is the message, so it
    // stays at the bare 16 bytes.
    WB_MsgPtr times = KOE_Encode(KOD_TokenTimes{3, 40, 12});
    std::vector<uint8_t> t = Bytes(times);
    ASSERT_EQ(t.size(), 28u);
    EXPECT_EQ(times->sig_no, 142161u);
    KOD_TokenTimes back;
    ASSERT_EQ(KOE_DecodeMsg(t.data(), t.size(), back), KOE_Decode::Ok);
    EXPECT_EQ(back, (KOD_TokenTimes{3, 40, 12}));
    EXPECT_EQ(KOE_DecodeMsg(t.data(), 27, back), KOE_Decode::Short);
    WB_MsgPtr update = KOE_Encode(KOD_DataUpdate{});
    EXPECT_EQ(update->sig_no, 142171u);
    EXPECT_EQ(update->messageLength, 16u);
}

// The node cursor

// Nodes 2-9 (the own node 5 among them) in two token groups with their
// link class words.
class KkLinkSearch : public KkProto
{
protected:
    void SetUp() override
    {
        // The nodes are chosen so that each filter of the cursor has something to reject: node 4
        // is in token group 7, node 5 is the own one, node 6 carries the single bit 2 and node 8
        // has no bit set. A class word of 12 answers to mask 4 as well as to mask 8.
        struct N
        {
            uint32_t id, group, role, ip2;
        };
        for (N n : {N{2, 3, 8, 0}, N{3, 3, 4, 0}, N{4, 7, 12, 0}, N{5, 3, 12, 0}, N{6, 3, 2, 0},
                    N{7, 3, 12, 0}, N{8, 3, 0, 0}, N{9, 3, 12, 0}})
            ASSERT_TRUE(Add(Link(n.id, n.group, n.role, 0x0100000A + (n.id << 24), n.ip2)));
    }
    // The ids the cursor stops on: First, then Next until it ends.
    std::vector<uint32_t> Walk(uint32_t startId, uint8_t mask, uint32_t group)
    {
        // The cursor is told the own node, which it skips, and the own token group, which it uses
        // when a walk asks for group 0. In Init the plain First() is the fixture's list head, not
        // the cursor's own method of that name.
        KK_LinkSearch cursor(kOwn, 3);
        cursor.Init(First(), nullptr, NodeOf(startId), mask, group);
        std::vector<uint32_t> ids;
        for (bool hit = cursor.First(); hit; hit = cursor.Next())
            ids.push_back(cursor.CurrentId());
        // After the last hit the cursor must not keep pointing at a node: it turns invalid and
        // Current gives null. A caller that goes on using it after Next has returned false gets no
        // stale link.
        EXPECT_FALSE(cursor.IsValid());
        EXPECT_EQ(cursor.Current(), nullptr);
        return ids;
    }
};

TEST_F(KkLinkSearch, WalksTheRingByMaskAndTokenGroup)
{
    using V = std::vector<uint32_t>;
    // The lists come from the class words in SetUp. Mask 4 from node 2 meets 3, 7 and 9: node 2
    // has bit 8 alone, 4 is in the other group, 5 is the own node. A start node that qualifies is
    // itself the first hit, as node 2 is for mask 8.
    struct Case
    {
        const char* what;
        uint32_t start;
        // The value 255 is more than eight bits to match: it also lets node 8 through, whose class
        // word 0 would fail any test by bits.
        uint8_t mask;
        // 0 stands for the own token group, here 3. Any other number is taken as it is, so 7 finds
        // node 4 alone.
        uint32_t group;
        V ids;
    };
    const Case cases[] = {
        {"mask 4, own group (0), own node skipped", 2, 4, 0, V{3, 7, 9}},
        {"mask 8", 2, 8, 0, V{2, 7, 9}},
        {"mask 2", 2, 2, 0, V{6}},
        {"mask 255: every node of the group, link class word 0 too", 2, 255, 0, V{2, 3, 6, 7, 8, 9}},
        {"another token group", 2, 255, 7, V{4}},
        {"wraps at the list end and ends at the start node", 7, 8, 3, V{7, 9, 2}},
        {"starts on the own node", 5, 12, 0, V{7, 9, 2, 3}},
        {"no node qualifies", 2, 16, 0, V{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Walk(c.start, c.mask, c.group), c.ids);
    }
}

TEST_F(KkLinkSearch, InitAtBeginRestartAndLocate)
{
    KK_LinkSearch cursor(kOwn, 3);
    // Without a start node the walk begins at the head of the list, node 2. That node lacks bit 4,
    // so the first hit is node 3.
    cursor.InitAtBegin(First(), nullptr, 4, 0);
    ASSERT_TRUE(cursor.First());
    EXPECT_EQ(cursor.CurrentId(), 3u);
    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(cursor.CurrentId(), 7u);
    // Restart puts the cursor back on its start node without applying the mask: it stands on 2,
    // which is not a hit for mask 4. The following Next then gives 3 again, so a loop after a
    // restart has to begin with Next, or it would treat an unfit node as a hit.
    cursor.Restart();
    EXPECT_EQ(cursor.CurrentId(), 2u);
    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(cursor.CurrentId(), 3u);
    // The list changes: the cursor finds its nodes again by their ids, and
    // loses its validity once its current node is gone.
    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(cursor.CurrentId(), 7u);
    // Node 6 lies before the current node 7 and is no hit for the mask, so its removal must leave
    // the walk where it was: valid, with 9 as the next hit. The deletion of 9 further down takes
    // away the very node the cursor stands on.
    ASSERT_TRUE(iKk->DeleteLink(6));
    cursor.Locate(First(), nullptr);
    EXPECT_TRUE(cursor.IsValid());
    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(cursor.CurrentId(), 9u);
    ASSERT_TRUE(iKk->DeleteLink(9));
    cursor.Locate(First(), nullptr);
    EXPECT_FALSE(cursor.IsValid());
    // An empty list gives nothing.
    KK_LinkSearch empty(kOwn, 3);
    // A null list head is an allowed input and must not be followed: the cursor is invalid from
    // the start and First reports no hit.
    empty.InitAtBegin(nullptr, nullptr, 255, 0);
    EXPECT_FALSE(empty.IsValid());
    EXPECT_FALSE(empty.First());
}

// A twin note for the link of `id` saying whether its twin is in the
// active set.
void TwinSays(KK_KovaLink& link, bool active)
{
    // The note names its node at byte 28 and carries the flag in byte 36, so it needs at least 37
    // bytes, the limit below which the routing drops such a note.
    OseBaseMessage* note = Sys::AllocMsg(KK_KovaLink::TWIN_NOTE_SIZE, KK_Sig::TwinState);
    const uint32_t id = link.GetNodeId();
    std::memcpy(reinterpret_cast<uint8_t*>(note) + 28, &id, 4);
    reinterpret_cast<uint8_t*>(note)[36] = active ? 1 : 0;
    // The link is made active so that it takes the note, which leaves the state altered. A caller
    // that needs another state has to set it after this call, not before it.
    link.SetStateForTest(KK_LinkState::Active);
    link.Trigger(KK_Sig::TwinState, &note);
}

// The cursor may leave its first hit A for the following one, B, when A is connected on one side
// of the pair alone and B on the opposite side. A has to have a second address as well, and the
// caller has to ask for the preference. In the remaining cases A stays the choice.
TEST_F(KkProto, PreferAliveMovesToTheNextNodeOnlyByItsRule)
{
    // A = 7 and B = 9, both with two addresses; 8 has none of mask 8.
    ASSERT_TRUE(Add(Link(7, 3, 8, 0x0700000A, 0x0701000A)));
    ASSERT_TRUE(Add(Link(8, 3, 4, 0x0800000A, 0x0801000A)));
    ASSERT_TRUE(Add(Link(9, 3, 8, 0x0900000A, 0x0901000A)));
    ASSERT_TRUE(Add(Link(11, 3, 8, 0x0B00000A, 0)));
    using S = KK_LinkState;
    struct Side
    {
        // connected stands for this station's own link to the node and twin for what the other
        // half of the pair last said about its link.
        bool connected, twin;
    };
    struct Case
    {
        const char* what;
        uint32_t a;
        Side sideA, sideB;
        bool prefer;
        uint32_t expected;
    };
    const Case cases[] = {
        {"A connected, B twin: B", 7, {true, false}, {false, true}, true, 9},
        {"A twin, B connected: B", 7, {false, true}, {true, false}, true, 9},
        {"A connected and twin: A", 7, {true, true}, {false, true}, true, 7},
        {"both connected: A", 7, {true, false}, {true, false}, true, 7},
        {"prefer flag clear: A", 7, {true, false}, {false, true}, false, 7},
        {"A without a second address: A", 11, {true, false}, {false, true}, true, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // B is the next node with bit 8 behind A. For node 7 that is 9, since 8 lacks the bit; for
        // node 11, the last in the list, the walk wraps round to 7.
        const uint32_t b = c.a == 7 ? 9 : 7;
        KK_KovaLink& linkA = NodeOf(c.a)->link;
        KK_KovaLink& linkB = NodeOf(b)->link;
        TwinSays(linkA, c.sideA.twin);
        TwinSays(linkB, c.sideB.twin);
        // The states are set after both notes, because a note leaves its link active. In the other
        // order the sides marked as not connected would be connected again.
        linkA.SetStateForTest(c.sideA.connected ? S::Active : S::ActiveLost);
        linkB.SetStateForTest(c.sideB.connected ? S::Active : S::ActiveLost);
        KK_LinkSearch cursor(kOwn, 3);
        cursor.Init(First(), nullptr, NodeOf(c.a), 8, 0);
        EXPECT_TRUE(cursor.FirstPreferAlive(c.prefer));
        EXPECT_TRUE(cursor.IsValid());
        EXPECT_EQ(cursor.CurrentId(), c.expected);
    }
    // No B behind A (8 is the one node of mask 4; the walk ends at it
    // again): A stays.
    TwinSays(NodeOf(8)->link, false);
    KK_LinkSearch cursor(kOwn, 3);
    cursor.Init(First(), nullptr, NodeOf(8), 4, 0);
    EXPECT_TRUE(cursor.FirstPreferAlive(true));
    EXPECT_TRUE(cursor.IsValid());
    EXPECT_EQ(cursor.CurrentId(), 8u);
}

// The token-time statistics

class KkProtoStats : public KkProto
{
protected:
    void SetUp() override
    {
        // The intervals are measured with the test's own clock, so they are exact numbers. The
        // test thread also takes the place of the task that receives the reports, and the drain
        // throws away what earlier steps left in its queue.
        WB_WinTimerManager::SetClock(DrivenClock);
        gOPCProcessId = Sys::CurrentThreadId();
        Drain();
    }
    void Tokens(KK_KovaProto& proto, uint32_t count, uint32_t interval)
    {
        for (uint32_t i = 0; i < count; ++i) {
            // The clock moves before the token is counted, so the given interval is the one that
            // ends with this token.
            gNow += interval;
            proto.CountToken();
        }
    }
    std::vector<KOD_TokenTimes> Times()
    {
        std::vector<KOD_TokenTimes> out;
        for (const Answer& a : Drain()) {
            // Other messages in the queue fail to decode as token times and are passed over, so
            // the result holds the reports in the order they were sent.
            KOD_TokenTimes t;
            if (KOE_DecodeMsg(a.bytes.data(), a.bytes.size(), t) == KOE_Decode::Ok)
                out.push_back(t);
        }
        return out;
    }
};

TEST_F(KkProtoStats, AWindowOf64TokensSendsTheTimesAndKeepsTheMean)
{
    // A report goes out with the 64th token of a window. The very first token has no predecessor,
    // so its 5000 ms must not show up in any of the three times.
    KK_KovaProto proto(*iKk);
    // The first token adds no interval; 63 intervals of 10 or 11 ms.
    Tokens(proto, 1, 5000);
    // The 1 + 31 + 31 tokens make 63, one short of a report, which the empty result below
    // confirms; the token with 12 ms completes the window.
    Tokens(proto, 31, 10);
    Tokens(proto, 31, 11);
    EXPECT_TRUE(Times().empty());
    Tokens(proto, 1, 12);
    std::vector<KOD_TokenTimes> times = Times();
    ASSERT_EQ(times.size(), 1u);
    // The sum is 310 + 341 + 12 = 663, and the shift by 6 divides it by 64 with the rest cut off,
    // which gives 10. The division is by 64 although 63 intervals were summed.
    EXPECT_EQ(times[0], (KOD_TokenTimes{10, 12, (31 * 10 + 31 * 11 + 12) >> 6}));
    // The finished window leaves its mean as the first term of the next one, counted as one token.
    // The extremes go back to the values that the first interval is sure to replace: the greatest
    // possible minimum and a maximum of 0.
    EXPECT_EQ(proto.GetStats().count, 1u);
    EXPECT_EQ(proto.GetStats().sum, 10u);
    EXPECT_EQ(proto.GetStats().minimum, 0xFFFFFFFFu);
    EXPECT_EQ(proto.GetStats().maximum, 0u);
    // The next window: the mean is its first term, 63 intervals follow;
    // one of 0x7FFFFFFF is not summed (but is the maximum).
    Tokens(proto, 62, 20);
    // The carried mean and 62 intervals of 20 give 10 + 1240 = 1250, shifted to 19. The huge
    // interval counts as a token and becomes the maximum, but it is kept out of the sum, which it
    // would spoil.
    Tokens(proto, 1, 0x7FFFFFFF);
    times = Times();
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0], (KOD_TokenTimes{20, 0x7FFFFFFF, (10 + 62 * 20) >> 6}));
    // After a reset the window starts with count 0 and sum 0.
    Tokens(proto, 5, 30);
    // The five tokens of 30 ms belong to a window that the reset throws away. No mean is carried
    // on this time, so the next token has no interval, and a full 64 tokens are needed: 63 times
    // 40 is 2520, and the shift gives 39 although each interval was 40.
    OseBaseMessage* reset = Sys::AllocMsg(sizeof(OseBaseMessage), KK_ProtoSig::Start);
    proto.ResetProtocol(&reset);
    EXPECT_EQ(proto.GetStats().count, 0u);
    EXPECT_EQ(proto.GetStats().sum, 0u);
    Tokens(proto, 64, 40);
    times = Times();
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0], (KOD_TokenTimes{40, 40, (63 * 40) >> 6}));
}

TEST_F(KkProto, ResetTakesTheConfiguredTimesAndResetsRecordsAndLinks)
{
    // The reset reads the times from the configuration, so the record has to be stored before it.
    // The token time-out of 180 becomes a hold limit of 60, a third of it, and the inter-token
    // time of 600 is taken over as the second time-out.
    KKC_CtrlTimes times;
    times.interTokenTime = 600;
    times.tokenAliveTime = 180;
    ASSERT_EQ(Result(Record(times)), KK_Sig::Done);
    ASSERT_TRUE(Add(Link(9, 3, 8, 0x0900000A)));
    // The link is put into a running state first, so that the stopped state found afterwards shows
    // the work of the reset and not the state it began with.
    iKk->FindLink(9)->SetStateForTest(KK_LinkState::Active);
    KK_KovaProto proto(*iKk);
    OseBaseMessage* reset = Sys::AllocMsg(sizeof(OseBaseMessage), KK_ProtoSig::Start);
    proto.ResetProtocol(&reset);
    EXPECT_EQ(proto.GetHoldLimit(), 60u);
    EXPECT_EQ(proto.GetSecondTimeout(), 600u);
    EXPECT_TRUE(proto.GetCurrent().SameWords(Token(0, 0, 0xFFFFFFFF, 0, 0)));
    EXPECT_TRUE(proto.GetPrevious().SameWords(Token(0, 0, 0xFFFFFFFF, 0, 0)));
    EXPECT_EQ(proto.GetLastSender(), 0xFFFFFFFFu);
    EXPECT_EQ(iKk->FindLink(9)->GetState(), KK_LinkState::Stopped);
    // A token time-out beyond what the 16-bit hold limit holds keeps the
    // longest limit rather than a wrapped one.
    times.tokenAliveTime = 300000;
    ASSERT_EQ(Result(Record(times)), KK_Sig::Done);
    // The first reset took its message and left nothing to reuse, so the second needs a new one.
    // At the same ratio 300000 would give 100000, which lies above 65535; the limit is held at
    // that value.
    reset = Sys::AllocMsg(sizeof(OseBaseMessage), KK_ProtoSig::Start);
    proto.ResetProtocol(&reset);
    EXPECT_EQ(proto.GetHoldLimit(), 0xFFFFu);
}

// The service answers, to scripted controllers

class KkProtoService : public KkProto
{
protected:
    void Start(uint8_t test)
    {
        // One scripted controller plays all the nodes of these tests. The links 9 and 10 carry its
        // address and differ in their token group: 3 is the own one, 4 a foreign one, so an answer
        // can be refused for the group while the address would be reachable.
        iPair = std::make_unique<kkpeer::KK_PeerPair>(test, kNet, KK_ProtoFrame::ControllerPort);
        ASSERT_TRUE(iPair->Started());
        // Answers leave through the control's port, which therefore has to be the test's station
        // port before the protocol sends its first frame.
        KK_Control::SetProtoPort(&iPair->StationPort());
        ASSERT_TRUE(Add(Link(9, 3, 8, iPair->PeerAddress().address)));
        ASSERT_TRUE(Add(Link(10, 4, 8, iPair->PeerAddress().address)));
        iProto = std::make_unique<KK_KovaProto>(*iKk);
    }
    void TearDown() override
    {
        // The protocol goes first, while the ports it sends through still exist.
        iProto.reset();
        iPair.reset();
    }
    // A request of node `source` as the protocol task hands it over.
    OseBaseMessage* Request(uint32_t type, uint32_t source, uint16_t value = 0)
    {
        // An alive request carries a value and needs the word frame of 40 bytes; the other
        // requests are the head alone, and for them the value is ignored.
        WB_MsgPtr frame = type == KK_ProtoFrame::AliveRequest
                              ? KK_Encode(KK_Route{source, kOwn}, KK_WordFrame{type, value, 0})
                              : KK_Encode(KK_Route{source, kOwn}, KK_HeadFrame{type});
        // The encoder leaves its own signal in the block; a received frame has the datagram signal
        // there. The block then belongs to the caller, whose handler is expected to take it and
        // clear the pointer.
        frame->sig_no = SysSig::NetDatagram;
        return frame.release();
    }
    // The frames the controller has, once there are `count` of them.
    std::vector<std::vector<uint8_t>> AtPeer(size_t count)
    {
        // Sending and receiving happen on different threads, so the frames are polled for up to 10
        // seconds. When the time is over the call returns what has come so far, so a caller has to
        // check the size before it uses an index. It may also return more than was asked for.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::vector<uint8_t>> frames;
        while ((frames = iPair->Peer().Received()).size() < count &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        return frames;
    }
    std::unique_ptr<kkpeer::KK_PeerPair> iPair;
    std::unique_ptr<KK_KovaProto> iProto;
};

TEST_F(KkProtoService, AliveRequestsAreAnsweredWithTheValueAndTheActiveFlag)
{
    Start(1);
    OseBaseMessage* request = Request(KK_ProtoFrame::AliveRequest, 9, 0x1234);
    // The handler sends the answer and takes over the request, which the cleared pointer shows.
    // The first request comes with the active flag still at its initial 0, the second after it was
    // set to 1, so the two answers differ in the flag as well as in the value.
    iProto->DefaultReqAlive(&request);
    EXPECT_EQ(request, nullptr);
    iProto->SetFlagsForTest(1, 0);
    request = Request(KK_ProtoFrame::AliveRequest, 9, 1);
    iProto->DefaultReqAlive(&request);
    const auto frames = AtPeer(2);
    ASSERT_EQ(frames.size(), 2u);
    KK_WordFrame answer;
    MsgHead head;
    ASSERT_EQ(KK_Decode(frames[0].data(), frames[0].size(), answer), KOE_Decode::Ok);
    KK_DecodeHead(frames[0].data(), frames[0].size(), head);
    EXPECT_EQ(answer.type, KK_ProtoFrame::AliveAnswer);
    EXPECT_EQ(head.source, kOwn);
    EXPECT_EQ(head.destination, 9u);
    EXPECT_EQ(answer.value, 0x1234);
    EXPECT_EQ(answer.active, 0);
    ASSERT_EQ(KK_Decode(frames[1].data(), frames[1].size(), answer), KOE_Decode::Ok);
    EXPECT_EQ(answer.value, 1);
    EXPECT_EQ(answer.active, 1);
}

// The answer depends on two things the protocol keeps: the active flag comes first, and when it is
// clear, the counter of probes separates a station that has not started from one that has. A
// sender without a link or of another token group gets no answer of any type.
TEST_F(KkProtoService, StartRequestsAreAnsweredInTheOwnTokenGroupOnly)
{
    Start(2);
    struct Case
    {
        const char* what;
        uint32_t sender;
        uint8_t active;
        uint16_t startCounter;
        // The frame type of the answer. 0 means silence, which can be shown only through the
        // diagnosis answer that follows it.
        uint32_t answer; // 0: none
    };
    const Case cases[] = {
        {"active", 9, 1, 3, KK_ProtoFrame::StartActive},
        {"not active, no probe counted", 9, 0, 0, KK_ProtoFrame::StartNotStarted},
        {"not active, probes counted", 9, 0, 2, KK_ProtoFrame::StartStarted},
        {"another token group", 10, 1, 0, 0},
        {"an unknown node", 77, 1, 0, 0},
    };
    size_t expected = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        iProto->SetFlagsForTest(c.active, c.startCounter);
        OseBaseMessage* request = Request(KK_ProtoFrame::StartRequest, c.sender);
        iProto->DefaultReqStartup(&request);
        EXPECT_EQ(request, nullptr);
        // A diagnosis request behind it shows that what came before has
        // arrived.
        iProto->SetFlagsForTest(0, 0);
        request = Request(KK_ProtoFrame::DiagRequest, 9);
        iProto->DoReqDiag(&request);
        // The controller keeps all it has received, so the expected number grows over the cases:
        // 2, 4, 6, and then 7 and 8 for the two without an answer. The last frame is the diagnosis
        // answer, and the start answer, if there is one, stands just before it.
        expected += c.answer ? 2 : 1;
        const auto frames = AtPeer(expected);
        ASSERT_EQ(frames.size(), expected);
        MsgHead head;
        KK_DecodeHead(frames[expected - 1].data(), frames[expected - 1].size(), head);
        EXPECT_EQ(head.frameType, KK_ProtoFrame::DiagAnswer);
        if (c.answer) {
            KK_DecodeHead(frames[expected - 2].data(), frames[expected - 2].size(), head);
            EXPECT_EQ(head.frameType, c.answer);
            EXPECT_EQ(frames[expected - 2].size(), 36u);
        }
    }
}

TEST_F(KkProtoService, DiagnosisIsAnsweredBeforeTheStartUpAndIdentHasNoAnswer)
{
    Start(3);
    // State 13: the protocol has not been started.
    ASSERT_EQ(iProto->GetState(), KK_KovaProto::STOPPED);
    OseBaseMessage* ident = Request(KK_ProtoFrame::IdentRequest, 9);
    iProto->DefaultReqIdent(&ident);
    EXPECT_EQ(ident, nullptr);
    // Node 77 has no link, so there is no address to answer to; the request is still taken and
    // freed. It goes first together with the ident request, so a wrong answer to either would
    // stand before the one frame that is expected.
    OseBaseMessage* unknown = Request(KK_ProtoFrame::DiagRequest, 77);
    iProto->Trigger(KK_ProtoFrame::DiagRequest, &unknown);
    OseBaseMessage* request = Request(KK_ProtoFrame::DiagRequest, 9);
    iProto->Trigger(KK_ProtoFrame::DiagRequest, &request);
    const auto frames = AtPeer(1);
    ASSERT_EQ(frames.size(), 1u);
    KK_WordFrame answer;
    ASSERT_EQ(KK_Decode(frames[0].data(), frames[0].size(), answer), KOE_Decode::Ok);
    EXPECT_EQ(answer.type, KK_ProtoFrame::DiagAnswer);
    EXPECT_EQ(answer.value, 7);
    EXPECT_EQ(answer.active, 0);
    // A short alive request is refused by its decoder, not read past.
    OseBaseMessage* cut = Frame(KK_ProtoFrame::AliveRequest, 9, kOwn, 36);
    iProto->DefaultReqAlive(&cut);
    EXPECT_EQ(cut, nullptr);
}

// The routing decision

TEST(KkProtoRouting, EveryKindOfMessageGoesWhereItBelongs)
{
    // The task id that makes a signal one of the twin's. The same signal 54024 with 16 bytes is
    // dropped as too short when it comes from this id, but goes to the protocol from sender 77,
    // because a local signal carries no state.
    constexpr uint32_t twin = 4711;
    using To = KK_RouteTo;
    using Why = KK_DropReason;
    struct Case
    {
        const char* what;
        OseBaseMessage* msg;
        // Whether the timer that sent the expiry is still the one running. An expiry can lie in
        // the queue while its timer is stopped or started anew; such a stale one is dropped before
        // the signal inside it is looked at.
        bool current; // for timer expiries
        To to;
        Why why;
        uint32_t signal;
        // The link's node, compared for the cases that go to a link. For frames it is the source
        // in the head, for signals the word at byte 28, for expiries the user word.
        uint32_t node;
    };
    const Case cases[] = {
        // Link signals by the node at byte 28.
        {"55007 to its link", Signal(55007, 32, 0, 9), false, To::Link, Why::None, 55007, 9},
        {"55000 to its link", Signal(55000, 32, 0, 4), false, To::Link, Why::None, 55000, 4},
        {"55023 to its link", Signal(55023, 40, 0, 4), false, To::Link, Why::None, 55023, 4},
        {"a link signal without its node", Signal(55016, 28, 0), false, To::Drop, Why::ShortSignal, 55016, 0},
        {"a twin note below 37 bytes", Signal(55018, 36, twin, 9), false, To::Drop, Why::ShortSignal, 55018, 0},
        {"a twin note", Signal(55018, 37, twin, 9), false, To::Link, Why::None, 55018, 9},
        // Protocol signals.
        {"54000", Signal(54000, 16), false, To::Protocol, Why::None, 54000, 0},
        {"54070", Signal(54070, 16), false, To::Protocol, Why::None, 54070, 0},
        {"50000", Signal(50000, 16), false, To::Protocol, Why::None, 50000, 0},
        {"50007", Signal(50007, 16), false, To::Protocol, Why::None, 50007, 0},
        {"51004 from the control task", Signal(51004, 100), false, To::Protocol, Why::None, 51004, 0},
        {"51009", Signal(51009, 44), false, To::Protocol, Why::None, 51009, 0},
        {"a signal 51010 is no frame", Signal(51010, 40), false, To::Framework, Why::None, 51010, 0},
        {"54071", Signal(54071, 16), false, To::Framework, Why::None, 54071, 0},
        {"the init request", Signal(101000, 16), false, To::Framework, Why::None, 101000, 0},
        // Twin signals by their layout.
        {"a twin token state", Signal(54024, 58, twin), false, To::Protocol, Why::None, 54024, 0},
        {"a twin token state cut short", Signal(54024, 57, twin), false, To::Drop, Why::ShortSignal, 54024, 0},
        {"a short twin signal", Signal(54003, 28, twin), false, To::Protocol, Why::None, 54003, 0},
        {"a short twin signal cut short", Signal(54050, 27, twin), false, To::Drop, Why::ShortSignal, 54050, 0},
        {"a local 54024 without a state", Signal(54024, 16, 77), false, To::Protocol, Why::None, 54024, 0},
        // Timer expiries.
        {"a stale expiry", Expiry(54053, 0), false, To::Drop, Why::Stale, 100005, 0},
        {"54053", Expiry(54053, 0), true, To::Protocol, Why::None, 54053, 0},
        {"50000", Expiry(50000, 9), true, To::Protocol, Why::None, 50000, 0},
        {"50001 to a link", Expiry(50001, 9), true, To::Link, Why::None, 50001, 9},
        {"50007 to a link", Expiry(50007, 9), true, To::Link, Why::None, 50007, 9},
        {"the reply timer's 55012", Expiry(55012, 12), true, To::Link, Why::None, 55012, 12},
        // Frames.
        {"for another node", Frame(51001, 9, 6, 56), false, To::Drop, Why::Foreign, 51001, 9},
        {"51001", Frame(51001, 9, kOwn, 56), false, To::Protocol, Why::None, 51001, 0},
        {"51001 short", Frame(51001, 9, kOwn, 52), false, To::Drop, Why::ShortFrame, 51001, 0},
        {"51002", Frame(51002, 9, kOwn, 56), false, To::Protocol, Why::None, 51002, 0},
        {"51030 short", Frame(51030, 9, kOwn, 40), false, To::Drop, Why::ShortFrame, 51030, 0},
        {"51031", Frame(51031, 9, kOwn, 56), false, To::Protocol, Why::None, 51031, 0},
        {"51010", Frame(51010, 9, kOwn, 40), false, To::Protocol, Why::None, 51010, 0},
        {"51011 short", Frame(51011, 9, kOwn, 36), false, To::Drop, Why::ShortFrame, 51011, 0},
        {"51020", Frame(51020, 9, kOwn, 36), false, To::Protocol, Why::None, 51020, 0},
        {"51037", Frame(51037, 9, kOwn, 36), false, To::Protocol, Why::None, 51037, 0},
        {"58010", Frame(58010, 9, kOwn, 36), false, To::Protocol, Why::None, 58010, 0},
        {"51000 like a record", Frame(51000, 9, kOwn, 56), false, To::Drop, Why::ConfigFrame, 51000, 0},
        {"51003 like a record", Frame(51003, 9, kOwn, 64), false, To::Drop, Why::ConfigFrame, 51003, 0},
        {"51004 like a record", Frame(51004, 9, kOwn, 100), false, To::Drop, Why::ConfigFrame, 51004, 0},
        {"51009 like a record", Frame(51009, 9, kOwn, 44), false, To::Drop, Why::ConfigFrame, 51009, 0},
        {"51038", Frame(51038, 9, kOwn, 36), false, To::Drop, Why::Quiet, 51038, 0},
        {"58005", Frame(58005, 9, kOwn, 40), false, To::Drop, Why::Quiet, 58005, 0},
        {"51040 to the source's link", Frame(51040, 9, kOwn, 40), false, To::Link, Why::None, 51040, 9},
        {"51041", Frame(51041, 9, kOwn, 56), false, To::Link, Why::None, 51041, 9},
        {"51041 short", Frame(51041, 9, kOwn, 52), false, To::Drop, Why::ShortFrame, 51041, 0},
        {"51042", Frame(51042, 9, kOwn, 44), false, To::Link, Why::None, 51042, 9},
        {"51042 short", Frame(51042, 9, kOwn, 40), false, To::Drop, Why::ShortFrame, 51042, 0},
        {"51043 short", Frame(51043, 9, kOwn, 48), false, To::Drop, Why::ShortFrame, 51043, 0},
        {"51044 short", Frame(51044, 9, kOwn, 36), false, To::Drop, Why::ShortFrame, 51044, 0},
        {"51045", Frame(51045, 9, kOwn, 40), false, To::Link, Why::None, 51045, 9},
        {"51046 short", Frame(51046, 9, kOwn, 48), false, To::Drop, Why::ShortFrame, 51046, 0},
        {"51047", Frame(51047, 9, kOwn, 48), false, To::Link, Why::None, 51047, 9},
        {"51048 short", Frame(51048, 9, kOwn, 44), false, To::Drop, Why::ShortFrame, 51048, 0},
        {"below the head", Frame(51001, 9, kOwn, 35), false, To::Drop, Why::BadHead, 0, 0},
        {"a frame length that is not the received one", Frame(51001, 9, kOwn, 56, 40), false, To::Drop, Why::BadHead, 0, 0},
    };
    // The blocks were all allocated while the table was built, and each is freed here after its
    // case. The decision gets a constant message and hands back a destination, so it neither frees
    // nor forwards anything itself.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KK_RoutingContext context;
        context.ownNodeId = kOwn;
        context.twinLinkTask = twin;
        // Expiries are judged by this flag; the frames and signals leave it false and are routed
        // all the same.
        context.currentTimeout = c.current;
        const KK_Routing r = KK_KovaProtoTask::Decide(*c.msg, context);
        EXPECT_EQ(r.to, c.to);
        EXPECT_EQ(r.why, c.why);
        EXPECT_EQ(r.signal, c.signal);
        // The numbers 51000, 51003, 51004 and 51009 are dropped when they come as frames, even
        // with the length of a full record, while 51004 and 51009 as signals reach the protocol. A
        // configuration can thus come from the station's own tasks but not from the bus.
        if (c.to == To::Link) {
            EXPECT_EQ(r.nodeId, c.node);
        }
        OseBaseMessage* msg = c.msg;
        Sys::FreeMsg(&msg);
    }
}


// The state tables

TEST(KkProtoTables, EveryStateHasThePartsRowsInOrder)
{
    using P = KK_KovaProto;
    // One row of a state's table: the event, the state that the row names as the next one, and the
    // method that runs.
    struct Expected
    {
        uint32_t signal;
        // The state named in the row, which is the state's own number when it stays. It is not
        // always where a Trigger ends: the row for 51001 in state 5 names 4, while TakeToken can
        // also lead to 17 or leave the machine in 5.
        uint16_t next;
        // The methods are compared as well as the numbers, since two rows can agree in event and
        // target and still do different work: 54023 keeps state 19 by Discard and state 17 by
        // AbortDeliver.
        TOF_Transition<P>::Action action;
    };
    struct State
    {
        // The state number is also the index that StateTable takes.
        uint16_t number;
        // The rows are compared by position. A new row in the protocol's table therefore needs its
        // entry at the same place here, or the rows behind it are reported as wrong too.
        std::vector<Expected> rows;
    };
    // Each state's own rows, then the shared ones that apply to it.
    const State states[] = {
        {0, {
             {54001, 0, &P::ResetProtocol},
             {54012, 0, &P::Discard},
             {54013, 0, &P::Discard},
             {54061, 0, &P::Discard},
             {54053, 0, &P::Discard},
             {50005, 0, &P::Discard},
             {51010, 0, &P::Discard},
             {51012, 0, &P::Discard},
             {51020, 0, &P::Discard},
             {54060, 14, &P::BeginStartup},
             {50004, 14, &P::BeginStartup},
             {51004, 0, &P::AddLink},
             {50000, 0, &P::Discard},
             {50007, 0, &P::StoreHotDeleteLinkMsg},
             {51007, 0, &P::AddLinkOrder},
             {51008, 0, &P::DelOneOrder},
             {54002, 13, &P::StopProtocol},
             {54070, 0, &P::StartupPaced},
             {58010, 0, &P::DoReqDiag},
         }},
        {1, {
             {54003, 17, &P::BecomeFirstHolder},
             {54005, 3, &P::DeliverAlone},
             {54020, 5, &P::Delivered},
             {54051, 1, &P::StartupAnswerTimeout},
             {54024, 17, &P::TokenTaken},
             {51002, 1, &P::CheckGotToken},
             {54023, 5, &P::NotifyTwin54067},
             {54033, 5, &P::NotifyTwin54067},
             {54032, 1, &P::Notify54063},
             {54061, 1, &P::Notify54063},
             {54065, 6, &P::StopAndProbe},
             {54066, 5, &P::GiveUpStart},
             {54052, 1, &P::Discard},
             {50000, 1, &P::Discard},
             {50005, 0, &P::ResetAndLed},
             {50007, 1, &P::StoreHotDeleteLinkMsg},
             {51001, 1, &P::AsyncToken},
             {51004, 1, &P::AddAndStartLink},
             {51007, 1, &P::AddLinkOrder},
             {51008, 1, &P::DelOneOrder},
             {51010, 1, &P::DefaultReqAlive},
             {51012, 1, &P::DefaultReqIdent},
             {51020, 1, &P::DefaultReqStartup},
             {54002, 13, &P::StopProtocol},
             {54012, 1, &P::SetActive},
             {54013, 1, &P::ClearActive},
             {54053, 1, &P::PassToken},
             {54070, 1, &P::StartupPaced},
             {58010, 1, &P::DoReqDiag},
         }},
        {2, {
             {54003, 17, &P::BecomeFirstHolder},
             {54005, 17, &P::BecomeFirstHolder},
             {54020, 5, &P::Delivered},
             {54051, 2, &P::StartupAnswerTimeout},
             {54024, 17, &P::TokenTaken},
             {51002, 2, &P::CheckGotToken},
             {54023, 5, &P::NotifyTwin54067},
             {54033, 5, &P::NotifyTwin54067},
             {54032, 2, &P::Notify54063},
             {54061, 2, &P::Notify54063},
             {54065, 6, &P::StopAndProbe},
             {54066, 5, &P::GiveUpStart},
             {54052, 2, &P::Discard},
             {50000, 2, &P::Discard},
             {50005, 0, &P::ResetAndLed},
             {50007, 2, &P::StoreHotDeleteLinkMsg},
             {51001, 2, &P::AsyncToken},
             {51004, 2, &P::AddAndStartLink},
             {51007, 2, &P::AddLinkOrder},
             {51008, 2, &P::DelOneOrder},
             {51010, 2, &P::DefaultReqAlive},
             {51012, 2, &P::DefaultReqIdent},
             {51020, 2, &P::DefaultReqStartup},
             {54002, 13, &P::StopProtocol},
             {54012, 2, &P::SetActive},
             {54013, 2, &P::ClearActive},
             {54053, 2, &P::PassToken},
             {54070, 2, &P::StartupPaced},
             {58010, 2, &P::DoReqDiag},
         }},
        {3, {
             {54003, 17, &P::TokenTaken},
             {54020, 5, &P::DeliveredRed},
             {54026, 2, &P::InitDeliverRed},
             {54024, 17, &P::TokenTaken},
             {50000, 17, &P::BecomeFirstHolder},
             {54023, 5, &P::NotifyTwin54067},
             {54033, 5, &P::NotifyTwin54067},
             {54005, 3, &P::Discard},
             {54052, 3, &P::Discard},
             {54032, 3, &P::Notify54063},
             {54061, 3, &P::Notify54063},
             {54065, 6, &P::StopAndProbe},
             {54066, 5, &P::GiveUpStart},
             {51002, 3, &P::TokenToLink},
             {50005, 0, &P::ResetAndLed},
             {50007, 3, &P::StoreHotDeleteLinkMsg},
             {51001, 3, &P::AsyncToken},
             {51004, 3, &P::AddAndStartLink},
             {51007, 3, &P::AddLinkOrder},
             {51008, 3, &P::DelOneOrder},
             {51010, 3, &P::DefaultReqAlive},
             {51012, 3, &P::DefaultReqIdent},
             {51020, 3, &P::DefaultReqStartup},
             {54002, 13, &P::StopProtocol},
             {54012, 3, &P::SetActive},
             {54013, 3, &P::ClearActive},
             {54053, 3, &P::PassToken},
             {54070, 3, &P::StartupPaced},
             {58010, 3, &P::DoReqDiag},
         }},
        {4, {
             {54054, 5, &P::PrimaryAliveTimeout},
             {54006, 5, &P::Discard},
             {54024, 17, &P::TokenTaken},
             {51011, 4, &P::CheckPrimaryAlive},
             {54003, 4, &P::Discard},
             {54005, 4, &P::Discard},
             {54052, 4, &P::Discard},
             {54023, 5, &P::NotifyTwin54067},
             {54033, 5, &P::NotifyTwin54067},
             {54032, 4, &P::Notify54063},
             {54061, 4, &P::Notify54063},
             {54065, 6, &P::StopAndProbe},
             {54066, 5, &P::GiveUpStart},
             {51002, 4, &P::TokenToLink},
             {50000, 4, &P::Discard},
             {50005, 0, &P::ResetAndLed},
             {50007, 4, &P::StoreHotDeleteLinkMsg},
             {51001, 4, &P::AsyncToken},
             {51004, 4, &P::AddAndStartLink},
             {51007, 4, &P::AddLinkOrder},
             {51008, 4, &P::DelOneOrder},
             {51010, 4, &P::DefaultReqAlive},
             {51012, 4, &P::DefaultReqIdent},
             {51020, 4, &P::DefaultReqStartup},
             {54002, 13, &P::StopProtocol},
             {54012, 4, &P::SetActive},
             {54013, 4, &P::ClearActive},
             {54053, 4, &P::PassToken},
             {54070, 4, &P::StartupPaced},
             {58010, 4, &P::DoReqDiag},
         }},
        {5, {
             {54025, 1, &P::InitDeliver},
             {54026, 2, &P::InitDeliverRed},
             {54024, 17, &P::TokenTaken},
             {54052, 6, &P::ProbeRing},
             {54027, 3, &P::WaitDeliver},
             {51001, 4, &P::TakeToken},
             {54003, 5, &P::Discard},
             {54005, 5, &P::Discard},
             {54023, 5, &P::NotifyTwin54067},
             {54033, 5, &P::NotifyTwin54067},
             {54032, 5, &P::Notify54063},
             {54061, 5, &P::Notify54063},
             {54065, 6, &P::StopAndProbe},
             {54066, 5, &P::GiveUpStart},
             {51002, 5, &P::TokenToLink},
             {50000, 5, &P::Discard},
             {50005, 0, &P::ResetAndLed},
             {50007, 5, &P::StoreHotDeleteLinkMsg},
             {51004, 5, &P::AddAndStartLink},
             {51007, 5, &P::AddLinkOrder},
             {51008, 5, &P::DelOneOrder},
             {51010, 5, &P::DefaultReqAlive},
             {51012, 5, &P::DefaultReqIdent},
             {51020, 5, &P::DefaultReqStartup},
             {54002, 13, &P::StopProtocol},
             {54012, 5, &P::SetActive},
             {54013, 5, &P::ClearActive},
             {54053, 5, &P::PassToken},
             {54070, 5, &P::StartupPaced},
             {58010, 5, &P::DoReqDiag},
         }},
        {6, {
             {54041, 9, &P::Discard},
             {54040, 7, &P::StartResearchRound},
             {54023, 6, &P::NotifyTwin54067},
             {54025, 6, &P::RestartDeliver},
             {54030, 6, &P::Discard},
             {54031, 6, &P::Discard},
             {54050, 6, &P::Discard},
             {54006, 6, &P::Discard},
             {54033, 5, &P::NotifyTwin54067},
             {54032, 6, &P::Notify54065},
             {54061, 6, &P::Notify54065},
             {54066, 5, &P::GiveUpStart},
             {54024, 17, &P::TokenTaken},
             {54027, 5, &P::WaitDeliver},
             {51020, 6, &P::AnswerReqStart},
             {50000, 6, &P::Discard},
             {50005, 0, &P::ResetAndLed},
             {50007, 6, &P::StoreHotDeleteLinkMsg},
             {51001, 6, &P::AsyncToken},
             {51004, 6, &P::AddAndStartLink},
             {51007, 6, &P::AddLinkOrder},
             {51008, 6, &P::DelOneOrder},
             {51010, 6, &P::DefaultReqAlive},
             {51012, 6, &P::DefaultReqIdent},
             {54002, 13, &P::StopProtocol},
             {54012, 6, &P::SetActive},
             {54013, 6, &P::ClearActive},
             {54053, 6, &P::PassToken},
             {54070, 6, &P::StartupPaced},
             {58010, 6, &P::DoReqDiag},
         }},
        {7, {
             {54030, 9, &P::ResearchDone},
             {54031, 5, &P::ResearchTimeout},
             {54050, 5, &P::ResearchLost},
             {54029, 7, &P::StartResearchRound},
             {54051, 7, &P::ResearchNext},
             {51021, 7, &P::ResearchPrimary},
             {51022, 7, &P::ResearchRunning},
             {51024, 7, &P::ResearchSlave},
             {54023, 7, &P::NotifyTwin54067},
             {54025, 7, &P::RestartDeliver},
             {54033, 5, &P::NotifyTwin54067},
             {54032, 7, &P::Notify54065},
             {54061, 7, &P::Notify54065},
             {54006, 7, &P::Discard},
             {54066, 5, &P::GiveUpStart},
             {54024, 17, &P::TokenTaken},
             {54027, 5, &P::WaitDeliver},
             {51020, 7, &P::AnswerReqStart},
             {50000, 7, &P::Discard},
             {50005, 0, &P::ResetAndLed},
             {50007, 7, &P::StoreHotDeleteLinkMsg},
             {51001, 7, &P::AsyncToken},
             {51004, 7, &P::AddAndStartLink},
             {51007, 7, &P::AddLinkOrder},
             {51008, 7, &P::DelOneOrder},
             {51010, 7, &P::DefaultReqAlive},
             {51012, 7, &P::DefaultReqIdent},
             {54002, 13, &P::StopProtocol},
             {54012, 7, &P::SetActive},
             {54013, 7, &P::ClearActive},
             {54053, 7, &P::PassToken},
             {54070, 7, &P::StartupPaced},
             {58010, 7, &P::DoReqDiag},
         }},
        {8, {
             {54030, 5, &P::ResearchTimeout},
             {54031, 5, &P::ResearchTimeout},
             {54050, 5, &P::ResearchLost},
             {54029, 8, &P::StartResearchRound},
             {54051, 8, &P::ResearchNext},
             {51021, 8, &P::ResearchPrimary},
             {51022, 8, &P::ResearchRunning},
             {51024, 8, &P::ResearchSlave},
             {54023, 8, &P::NotifyTwin54067},
             {54025, 8, &P::RestartDeliver},
             {54033, 5, &P::NotifyTwin54067},
             {54032, 8, &P::Notify54065},
             {54061, 8, &P::Notify54065},
             {54006, 8, &P::Discard},
             {54066, 5, &P::GiveUpStart},
             {54024, 17, &P::TokenTaken},
             {54027, 5, &P::WaitDeliver},
             {51020, 8, &P::AnswerReqStart},
             {50000, 8, &P::Discard},
             {50005, 0, &P::ResetAndLed},
             {50007, 8, &P::StoreHotDeleteLinkMsg},
             {51001, 8, &P::AsyncToken},
             {51004, 8, &P::AddAndStartLink},
             {51007, 8, &P::AddLinkOrder},
             {51008, 8, &P::DelOneOrder},
             {51010, 8, &P::DefaultReqAlive},
             {51012, 8, &P::DefaultReqIdent},
             {54002, 13, &P::StopProtocol},
             {54012, 8, &P::SetActive},
             {54013, 8, &P::ClearActive},
             {54053, 8, &P::PassToken},
             {54070, 8, &P::StartupPaced},
             {58010, 8, &P::DoReqDiag},
         }},
        {9, {
             {54030, 5, &P::StartTimeout},
             {54050, 5, &P::ResearchLost},
             {54021, 8, &P::StartResearchRound},
             {54069, 7, &P::StartResearchRound},
             {50000, 8, &P::StartResearchRound},
             {54023, 9, &P::NotifyTwin54067},
             {54025, 9, &P::RestartDeliver},
             {54031, 9, &P::Discard},
             {54006, 9, &P::Discard},
             {54033, 5, &P::NotifyTwin54067},
             {54032, 9, &P::Notify54065},
             {54061, 9, &P::Notify54065},
             {54066, 5, &P::GiveUpStart},
             {54024, 17, &P::TokenTaken},
             {54027, 5, &P::WaitDeliver},
             {51020, 9, &P::AnswerReqStart},
             {50005, 0, &P::ResetAndLed},
             {50007, 9, &P::StoreHotDeleteLinkMsg},
             {51001, 9, &P::AsyncToken},
             {51004, 9, &P::AddAndStartLink},
             {51007, 9, &P::AddLinkOrder},
             {51008, 9, &P::DelOneOrder},
             {51010, 9, &P::DefaultReqAlive},
             {51012, 9, &P::DefaultReqIdent},
             {54002, 13, &P::StopProtocol},
             {54012, 9, &P::SetActive},
             {54013, 9, &P::ClearActive},
             {54053, 9, &P::PassToken},
             {54070, 9, &P::StartupPaced},
             {58010, 9, &P::DoReqDiag},
         }},
        {10, {
             {54030, 12, &P::StartRefused},
             {54031, 5, &P::StartTimeout},
             {54032, 11, &P::Discard},
             {54051, 10, &P::NextStartCandidate},
             {51021, 10, &P::PriStartupAnswer},
             {51024, 10, &P::NetStartupAnswer},
             {54023, 14, &P::BeginStartup},
             {54033, 14, &P::BeginStartup},
             {54066, 14, &P::BeginStartup},
             {54050, 5, &P::StartAbandon},
             {54040, 10, &P::Discard},
             {54041, 10, &P::Discard},
             {54061, 10, &P::Notify54064},
             {54063, 5, &P::GiveUpStart},
             {54065, 6, &P::StopRestartAndProbe},
             {54024, 17, &P::TokenTaken},
             {54027, 5, &P::WaitDeliver},
             {51022, 5, &P::StartDeclined},
             {51020, 10, &P::AnswerReqStart},
             {50000, 10, &P::Discard},
             {50005, 0, &P::ResetAndLed},
             {50007, 10, &P::StoreHotDeleteLinkMsg},
             {51004, 10, &P::AddAndStartLink},
             {51007, 10, &P::AddLinkOrder},
             {51008, 10, &P::DelOneOrder},
             {51010, 10, &P::DefaultReqAlive},
             {51012, 10, &P::DefaultReqIdent},
             {54002, 13, &P::StopProtocol},
             {54012, 10, &P::SetActive},
             {54013, 10, &P::ClearActive},
             {54053, 10, &P::PassToken},
             {54070, 10, &P::StartupPaced},
             {58010, 10, &P::DoReqDiag},
         }},
        {11, {
             {54030, 5, &P::StartTimeoutPrimary},
             {54031, 11, &P::Discard},
             {54032, 11, &P::Discard},
             {54051, 11, &P::NextStartCandidate},
             {51021, 11, &P::PriStartupAnswer},
             {51024, 11, &P::NetStartupAnswer},
             {54023, 14, &P::BeginStartup},
             {54033, 14, &P::BeginStartup},
             {54066, 14, &P::BeginStartup},
             {54050, 5, &P::StartAbandon},
             {54040, 11, &P::Discard},
             {54041, 11, &P::Discard},
             {54061, 11, &P::Notify54064},
             {54063, 5, &P::GiveUpStart},
             {54065, 6, &P::StopRestartAndProbe},
             {54024, 17, &P::TokenTaken},
             {54027, 5, &P::WaitDeliver},
             {51022, 5, &P::StartDeclined},
             {51020, 11, &P::AnswerReqStart},
             {50000, 10, &P::Discard},
             {50005, 0, &P::ResetAndLed},
             {50007, 11, &P::StoreHotDeleteLinkMsg},
             {51004, 11, &P::AddAndStartLink},
             {51007, 11, &P::AddLinkOrder},
             {51008, 11, &P::DelOneOrder},
             {51010, 11, &P::DefaultReqAlive},
             {51012, 11, &P::DefaultReqIdent},
             {54002, 13, &P::StopProtocol},
             {54012, 11, &P::SetActive},
             {54013, 11, &P::ClearActive},
             {54053, 11, &P::PassToken},
             {54070, 11, &P::StartupPaced},
             {58010, 11, &P::DoReqDiag},
         }},
        {12, {
             {54030, 12, &P::Discard},
             {54031, 12, &P::Discard},
             {54040, 12, &P::Discard},
             {54041, 12, &P::Discard},
             {54032, 5, &P::StartTimeout},
             {50000, 5, &P::StartTimeout},
             {54023, 14, &P::BeginStartup},
             {54033, 14, &P::BeginStartup},
             {54066, 14, &P::BeginStartup},
             {54050, 5, &P::StartAbandon},
             {54061, 12, &P::Notify54064},
             {54063, 5, &P::GiveUpStart},
             {54065, 6, &P::StopRestartAndProbe},
             {54024, 17, &P::TokenTaken},
             {54027, 5, &P::WaitDeliver},
             {51022, 5, &P::StartDeclined},
             {51020, 12, &P::AnswerReqStart},
             {50005, 0, &P::ResetAndLed},
             {50007, 12, &P::StoreHotDeleteLinkMsg},
             {51004, 12, &P::AddAndStartLink},
             {51007, 12, &P::AddLinkOrder},
             {51008, 12, &P::DelOneOrder},
             {51010, 12, &P::DefaultReqAlive},
             {51012, 12, &P::DefaultReqIdent},
             {54002, 13, &P::StopProtocol},
             {54012, 12, &P::SetActive},
             {54013, 12, &P::ClearActive},
             {54053, 12, &P::PassToken},
             {54070, 12, &P::StartupPaced},
             {58010, 12, &P::DoReqDiag},
         }},
        {13, {
             {54001, 0, &P::RebindAndReset},
             {54002, 13, &P::StopProtocol},
             {54012, 13, &P::Discard},
             {54013, 13, &P::Discard},
             {54061, 13, &P::Discard},
             {54053, 13, &P::Discard},
             {50006, 13, &P::Discard},
             {50005, 13, &P::Discard},
             {51010, 13, &P::Discard},
             {51012, 13, &P::Discard},
             {51020, 13, &P::Discard},
             {51004, 13, &P::AddLink},
             {50000, 13, &P::Discard},
             {50007, 13, &P::StoreHotDeleteLinkMsg},
             {51007, 13, &P::AddLinkOrder},
             {51008, 13, &P::DelOneOrder},
             {54070, 13, &P::StartupPaced},
             {58010, 13, &P::DoReqDiag},
         }},
        {14, {
             {54061, 14, &P::Notify54064},
             {54063, 5, &P::GiveUpStart},
             {54065, 6, &P::StopRestartAndProbe},
             {54064, 10, &P::StartResearch},
             {54062, 10, &P::StartResearch},
             {50000, 10, &P::StartResearch},
             {54066, 5, &P::GiveUpStart},
             {51004, 14, &P::AddLink},
             {50005, 0, &P::ResetAndLed},
             {50007, 14, &P::StoreHotDeleteLinkMsg},
             {51007, 14, &P::AddLinkOrder},
             {51008, 14, &P::DelOneOrder},
             {51010, 14, &P::DefaultReqAlive},
             {51012, 14, &P::DefaultReqIdent},
             {51020, 14, &P::DefaultReqStartup},
             {54002, 13, &P::StopProtocol},
             {54012, 14, &P::SetActive},
             {54013, 14, &P::ClearActive},
             {54053, 14, &P::PassToken},
             {54070, 14, &P::StartupPaced},
             {58010, 14, &P::DoReqDiag},
         }},
        {15, {
             {54042, 16, &P::Discard},
             {54041, 22, &P::Discard},
             {54040, 19, &P::AdoptAndSendStartup},
             {54003, 15, &P::Discard},
             {54005, 15, &P::Discard},
             {54020, 15, &P::Discard},
             {54035, 15, &P::Discard},
             {54023, 15, &P::AbortDeliver},
             {54033, 15, &P::AbortDeliver},
             {54066, 15, &P::AbortDeliver},
             {54025, 15, &P::AsyncDeliver},
             {54067, 15, &P::AbortDeliverQuiet},
             {54032, 15, &P::AbortAsync},
             {54061, 15, &P::AbortAsync},
             {54063, 15, &P::AbortAsync},
             {54065, 15, &P::AbortAsync},
             {54064, 15, &P::AbortAsync},
             {54024, 15, &P::AdoptTokenState},
             {51002, 15, &P::TokenToLink},
             {50000, 15, &P::Discard},
             {50005, 0, &P::ResetAndLed},
             {50007, 15, &P::StoreHotDeleteLinkMsg},
             {51001, 15, &P::AsyncToken},
             {51004, 15, &P::AddAndStartLink},
             {51007, 15, &P::AddLinkOrder},
             {51008, 15, &P::DelOneOrder},
             {51010, 15, &P::DefaultReqAlive},
             {51012, 15, &P::DefaultReqIdent},
             {51020, 15, &P::DefaultReqStartup},
             {54002, 13, &P::StopProtocol},
             {54012, 15, &P::SetActive},
             {54013, 15, &P::ClearActive},
             {54053, 15, &P::PassToken},
             {54070, 15, &P::StartupPaced},
             {58010, 15, &P::DoReqDiag},
         }},
        {16, {
             {54023, 19, &P::AdoptAndSendStartup},
             {54005, 23, &P::SuccessorFromOwn},
             {54020, 5, &P::ReleaseToken},
             {54068, 19, &P::AdoptAndSendStartup},
             {54035, 5, &P::ReleaseToken},
             {50000, 23, &P::SuccessorFromOwn},
             {54003, 16, &P::Discard},
             {54025, 16, &P::AsyncDeliver},
             {54033, 16, &P::AbortDeliver},
             {54066, 16, &P::AbortDeliver},
             {54067, 16, &P::AbortDeliverQuiet},
             {54032, 16, &P::AbortAsync},
             {54061, 16, &P::AbortAsync},
             {54063, 16, &P::AbortAsync},
             {54065, 16, &P::AbortAsync},
             {54064, 16, &P::AbortAsync},
             {54024, 16, &P::AdoptTokenState},
             {51002, 16, &P::TokenToLink},
             {50005, 0, &P::ResetAndLed},
             {50007, 16, &P::StoreHotDeleteLinkMsg},
             {51001, 16, &P::AsyncToken},
             {51004, 16, &P::AddAndStartLink},
             {51007, 16, &P::AddLinkOrder},
             {51008, 16, &P::DelOneOrder},
             {51010, 16, &P::DefaultReqAlive},
             {51012, 16, &P::DefaultReqIdent},
             {51020, 16, &P::DefaultReqStartup},
             {54002, 13, &P::StopProtocol},
             {54012, 16, &P::SetActive},
             {54013, 16, &P::ClearActive},
             {54053, 16, &P::PassToken},
             {54070, 16, &P::StartupPaced},
             {58010, 16, &P::DoReqDiag},
         }},
        {17, {
             {54030, 20, &P::Notify54033},
             {54034, 17, &P::CheckRingLinks},
             {54031, 19, &P::SuccessorFromOwn},
             {54033, 18, &P::Discard},
             {54003, 17, &P::Discard},
             {54005, 17, &P::Discard},
             {54020, 17, &P::Discard},
             {54035, 17, &P::Discard},
             {54023, 17, &P::AbortDeliver},
             {54066, 17, &P::AbortDeliver},
             {54025, 17, &P::AsyncDeliver},
             {54067, 17, &P::AbortDeliverQuiet},
             {54032, 17, &P::AbortAsync},
             {54061, 17, &P::AbortAsync},
             {54063, 17, &P::AbortAsync},
             {54065, 17, &P::AbortAsync},
             {54064, 17, &P::AbortAsync},
             {54024, 17, &P::AdoptTokenState},
             {51002, 17, &P::TokenToLink},
             {50000, 17, &P::Discard},
             {50005, 0, &P::ResetAndLed},
             {50007, 17, &P::StoreHotDeleteLinkMsg},
             {51001, 17, &P::AsyncToken},
             {51004, 17, &P::AddAndStartLink},
             {51007, 17, &P::AddLinkOrder},
             {51008, 17, &P::DelOneOrder},
             {51010, 17, &P::DefaultReqAlive},
             {51012, 17, &P::DefaultReqIdent},
             {51020, 17, &P::DefaultReqStartup},
             {54002, 13, &P::StopProtocol},
             {54012, 17, &P::SetActive},
             {54013, 17, &P::ClearActive},
             {54053, 17, &P::PassToken},
             {54070, 17, &P::StartupPaced},
             {58010, 17, &P::DoReqDiag},
         }},
        {18, {
             {54030, 15, &P::ChooseSuccessorNotify},
             {54034, 18, &P::CheckRingLinks},
             {54031, 19, &P::SuccessorFromOwn},
             {54033, 18, &P::AbortDeliver},
             {54003, 18, &P::Discard},
             {54005, 18, &P::Discard},
             {54020, 18, &P::Discard},
             {54035, 18, &P::Discard},
             {54023, 18, &P::AbortDeliver},
             {54066, 18, &P::AbortDeliver},
             {54025, 18, &P::AsyncDeliver},
             {54067, 18, &P::AbortDeliverQuiet},
             {54032, 18, &P::AbortAsync},
             {54061, 18, &P::AbortAsync},
             {54063, 18, &P::AbortAsync},
             {54065, 18, &P::AbortAsync},
             {54064, 18, &P::AbortAsync},
             {54024, 18, &P::AdoptTokenState},
             {51002, 18, &P::TokenToLink},
             {50000, 17, &P::Discard},
             {50005, 0, &P::ResetAndLed},
             {50007, 18, &P::StoreHotDeleteLinkMsg},
             {51001, 18, &P::AsyncToken},
             {51004, 18, &P::AddAndStartLink},
             {51007, 18, &P::AddLinkOrder},
             {51008, 18, &P::DelOneOrder},
             {51010, 18, &P::DefaultReqAlive},
             {51012, 18, &P::DefaultReqIdent},
             {51020, 18, &P::DefaultReqStartup},
             {54002, 13, &P::StopProtocol},
             {54012, 18, &P::SetActive},
             {54013, 18, &P::ClearActive},
             {54053, 18, &P::PassToken},
             {54070, 18, &P::StartupPaced},
             {58010, 18, &P::DoReqDiag},
         }},
        {19, {
             {54003, 5, &P::ReleaseAfterSearch},
             {54023, 19, &P::Discard},
             {54035, 19, &P::Discard},
             {54005, 21, &P::SuccessorSearch},
             {54020, 5, &P::HandedOver},
             {54051, 19, &P::SuccessorTimeout},
             {54022, 22, &P::SuccessorHolder},
             {51002, 19, &P::CheckGotToken},
             {54025, 19, &P::AsyncDeliver},
             {54033, 19, &P::AbortDeliver},
             {54066, 19, &P::AbortDeliver},
             {54067, 19, &P::AbortDeliverQuiet},
             {54032, 19, &P::AbortAsync},
             {54061, 19, &P::AbortAsync},
             {54063, 19, &P::AbortAsync},
             {54065, 19, &P::AbortAsync},
             {54064, 19, &P::AbortAsync},
             {54024, 19, &P::AdoptTokenState},
             {50000, 19, &P::Discard},
             {50005, 0, &P::ResetAndLed},
             {50007, 19, &P::StoreHotDeleteLinkMsg},
             {51001, 19, &P::AsyncToken},
             {51004, 19, &P::AddAndStartLink},
             {51007, 19, &P::AddLinkOrder},
             {51008, 19, &P::DelOneOrder},
             {51010, 19, &P::DefaultReqAlive},
             {51012, 19, &P::DefaultReqIdent},
             {51020, 19, &P::DefaultReqStartup},
             {54002, 13, &P::StopProtocol},
             {54012, 19, &P::SetActive},
             {54013, 19, &P::ClearActive},
             {54053, 19, &P::PassToken},
             {54070, 19, &P::StartupPaced},
             {58010, 19, &P::DoReqDiag},
         }},
        {20, {
             {54005, 23, &P::SuccessorFromOwn},
             {54033, 15, &P::ChooseSuccessor},
             {54035, 19, &P::SuccessorFromOwn},
             {50000, 19, &P::SuccessorFromOwn},
             {54003, 20, &P::Discard},
             {54020, 20, &P::Discard},
             {54023, 20, &P::AbortDeliver},
             {54066, 20, &P::AbortDeliver},
             {54025, 20, &P::AsyncDeliver},
             {54067, 20, &P::AbortDeliverQuiet},
             {54032, 20, &P::AbortAsync},
             {54061, 20, &P::AbortAsync},
             {54063, 20, &P::AbortAsync},
             {54065, 20, &P::AbortAsync},
             {54064, 20, &P::AbortAsync},
             {54024, 20, &P::AdoptTokenState},
             {51002, 20, &P::TokenToLink},
             {50005, 0, &P::ResetAndLed},
             {50007, 20, &P::StoreHotDeleteLinkMsg},
             {51001, 20, &P::AsyncToken},
             {51004, 20, &P::AddAndStartLink},
             {51007, 20, &P::AddLinkOrder},
             {51008, 20, &P::DelOneOrder},
             {51010, 20, &P::DefaultReqAlive},
             {51012, 20, &P::DefaultReqIdent},
             {51020, 20, &P::DefaultReqStartup},
             {54002, 13, &P::StopProtocol},
             {54012, 20, &P::SetActive},
             {54013, 20, &P::ClearActive},
             {54053, 20, &P::PassToken},
             {54070, 20, &P::StartupPaced},
             {58010, 20, &P::DoReqDiag},
         }},
        {21, {
             {54003, 5, &P::ReleaseToken},
             {54005, 5, &P::ReleaseToken},
             {54020, 5, &P::ReleaseToken},
             {54035, 5, &P::ReleaseToken},
             {54023, 23, &P::AdoptAndSendStartup},
             {50000, 5, &P::ReleaseAfterSearch},
             {54025, 21, &P::AsyncDeliver},
             {54033, 21, &P::AbortDeliver},
             {54066, 21, &P::AbortDeliver},
             {54067, 21, &P::AbortDeliverQuiet},
             {54032, 21, &P::AbortAsync},
             {54061, 21, &P::AbortAsync},
             {54063, 21, &P::AbortAsync},
             {54065, 21, &P::AbortAsync},
             {54064, 21, &P::AbortAsync},
             {54024, 21, &P::AdoptTokenState},
             {51002, 21, &P::TokenToLink},
             {50005, 0, &P::ResetAndLed},
             {50007, 21, &P::StoreHotDeleteLinkMsg},
             {51001, 21, &P::AsyncToken},
             {51004, 21, &P::AddAndStartLink},
             {51007, 21, &P::AddLinkOrder},
             {51008, 21, &P::DelOneOrder},
             {51010, 21, &P::DefaultReqAlive},
             {51012, 21, &P::DefaultReqIdent},
             {51020, 21, &P::DefaultReqStartup},
             {54002, 13, &P::StopProtocol},
             {54012, 21, &P::SetActive},
             {54013, 21, &P::ClearActive},
             {54053, 21, &P::PassToken},
             {54070, 21, &P::StartupPaced},
             {58010, 21, &P::DoReqDiag},
         }},
        {22, {
             {54023, 19, &P::AdoptAndSendStartup},
             {54005, 23, &P::SuccessorFromOwn},
             {54035, 23, &P::SuccessorFromOwn},
             {50000, 23, &P::SuccessorFromOwn},
             {54020, 5, &P::ReleaseToken},
             {54003, 22, &P::Discard},
             {54025, 22, &P::AsyncDeliver},
             {54033, 22, &P::AbortDeliver},
             {54066, 22, &P::AbortDeliver},
             {54067, 22, &P::AbortDeliverQuiet},
             {54032, 22, &P::AbortAsync},
             {54061, 22, &P::AbortAsync},
             {54063, 22, &P::AbortAsync},
             {54065, 22, &P::AbortAsync},
             {54064, 22, &P::AbortAsync},
             {54024, 22, &P::AdoptTokenState},
             {51002, 22, &P::TokenToLink},
             {50005, 0, &P::ResetAndLed},
             {50007, 22, &P::StoreHotDeleteLinkMsg},
             {51001, 22, &P::AsyncToken},
             {51004, 22, &P::AddAndStartLink},
             {51007, 22, &P::AddLinkOrder},
             {51008, 22, &P::DelOneOrder},
             {51010, 22, &P::DefaultReqAlive},
             {51012, 22, &P::DefaultReqIdent},
             {51020, 22, &P::DefaultReqStartup},
             {54002, 13, &P::StopProtocol},
             {54012, 22, &P::SetActive},
             {54013, 22, &P::ClearActive},
             {54053, 22, &P::PassToken},
             {54070, 22, &P::StartupPaced},
             {58010, 22, &P::DoReqDiag},
         }},
        {23, {
             {54003, 5, &P::ReleaseAfterSearch},
             {54005, 5, &P::ReleaseAfterSearch},
             {54020, 5, &P::HandedOver},
             {54051, 23, &P::SuccessorTimeout},
             {54022, 21, &P::SuccessorHolder},
             {51002, 23, &P::CheckGotToken},
             {54023, 23, &P::AbortDeliver},
             {54033, 23, &P::AbortDeliver},
             {54066, 23, &P::AbortDeliver},
             {54025, 23, &P::AsyncDeliver},
             {54032, 23, &P::AbortAsync},
             {54061, 23, &P::AbortAsync},
             {54063, 23, &P::AbortAsync},
             {54065, 23, &P::AbortAsync},
             {54064, 23, &P::AbortAsync},
             {54067, 23, &P::AbortDeliverQuiet},
             {54035, 23, &P::Discard},
             {54024, 23, &P::AdoptTokenState},
             {50000, 23, &P::Discard},
             {50005, 0, &P::ResetAndLed},
             {50007, 23, &P::StoreHotDeleteLinkMsg},
             {51001, 23, &P::AsyncToken},
             {51004, 23, &P::AddAndStartLink},
             {51007, 23, &P::AddLinkOrder},
             {51008, 23, &P::DelOneOrder},
             {51010, 23, &P::DefaultReqAlive},
             {51012, 23, &P::DefaultReqIdent},
             {51020, 23, &P::DefaultReqStartup},
             {54002, 13, &P::StopProtocol},
             {54012, 23, &P::SetActive},
             {54013, 23, &P::ClearActive},
             {54053, 23, &P::PassToken},
             {54070, 23, &P::StartupPaced},
             {58010, 23, &P::DoReqDiag},
         }},
    };
    ASSERT_EQ(std::size(states), size_t{P::STATES});
    for (const State& state : states) {
        SCOPED_TRACE(state.number);
        // The table is looked up by number and then asked for its own number, so two tables that
        // changed places are found before their rows are compared.
        const TOF_State<P>* table = P::StateTable(state.number);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->GetNumber(), state.number);
        // The counts have to agree before the loop, because it runs over the table's rows and uses
        // the same index in the expected ones; one row too many would read past their end.
        ASSERT_EQ(table->GetCount(), state.rows.size());
        // The diagnosis row is looked for separately, so that a state that lost it from both lists
        // would still be noticed. A controller has to be able to ask for the diagnosis in any
        // state.
        bool diagnosis = false;
        for (uint16_t i = 0; i < table->GetCount(); ++i) {
            SCOPED_TRACE(table->GetRow(i).signal);
            EXPECT_EQ(table->GetRow(i).signal, state.rows[i].signal);
            EXPECT_EQ(table->GetRow(i).next->GetNumber(), state.rows[i].next);
            EXPECT_TRUE(table->GetRow(i).action == state.rows[i].action);
            diagnosis = diagnosis || table->GetRow(i).signal == KK_ProtoFrame::DiagRequest;
        }
        EXPECT_TRUE(diagnosis);
    }
    // The first number past the last state gives null and not some other table.
    EXPECT_EQ(P::StateTable(P::STATES), nullptr);
}

// No table has a row for 54099. The machine must still take the message, or the block would be
// lost, and it must keep its state. The five states stand for the reset, waiting, stopped, holding
// and hand-off parts of the machine.
TEST_F(KkProto, AnEventWithoutARowIsFreedAndTheStateKept)
{
    KK_KovaProto proto(*iKk);
    for (uint16_t state : {0, 5, 13, 17, 23}) {
        SCOPED_TRACE(state);
        proto.SetStateForTest(state);
        OseBaseMessage* msg = Sys::AllocMsg(sizeof(OseBaseMessage), 54099);
        proto.Trigger(54099, &msg);
        EXPECT_EQ(msg, nullptr);
        EXPECT_EQ(proto.GetState(), state);
    }
}


// Taking the token, on the test thread

class KkProtoTake : public KkProtoService
{
protected:
    // The frames of `type` the controller got so far (a diagnosis answer
    // behind them shows that everything sent before has arrived).
    size_t Seen(uint32_t type)
    {
        // Reads the controller's count of one frame type without a fixed wait: the diagnosis
        // request goes out last, and once its answer is there, the frames sent before it have
        // arrived. It calls the handler directly, so the state of the machine is not touched, but
        // it needs the link of node 9 for the answer.
        OseBaseMessage* request = Request(KK_ProtoFrame::DiagRequest, 9);
        iProto->DoReqDiag(&request);
        ++iDiag;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::vector<uint8_t>> frames;
        size_t diag = 0;
        size_t n = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            frames = iPair->Peer().Received();
            // The controller returns its whole history at each poll, so both counters start again
            // from 0. The result counts from the start of the test, which is why the callers take
            // a value before a step and compare the difference.
            diag = n = 0;
            for (const auto& f : frames) {
                MsgHead head;
                KK_DecodeHead(f.data(), f.size(), head);
                diag += head.frameType == KK_ProtoFrame::DiagAnswer ? 1 : 0;
                n += head.frameType == type ? 1 : 0;
            }
            // The answers are counted against the number of requests sent by this method. When the
            // 10 seconds run out the last count is returned, and the caller's comparison fails if
            // something is missing.
            if (diag >= iDiag)
                break;
            std::this_thread::yield();
        }
        return n;
    }
    // The diagnosis requests sent through Seen. A test that sends one by another way would put
    // this out of step, and Seen would return before the frames it waits for have come.
    size_t iDiag = 0;
};

// The decision goes in steps: sender and addressee have to be known nodes of the own token group,
// then the frame is echoed, then the records or the node numbers decide. A refusal in the first
// step has no echo, so the sender learns nothing; a later refusal is still echoed.
TEST_F(KkProtoTake, TheOutcomesOfAStartUpFrame)
{
    Start(20); // addresses of its own: CTest runs the tests side by side
    // Nodes 7 and 3 lie on either side of the own number 5 and share the controller's address, so
    // a probe or a request sent to them is counted at the same place as the echo.
    ASSERT_TRUE(Add(Link(7, 3, 8, iPair->PeerAddress().address)));
    ASSERT_TRUE(Add(Link(3, 3, 8, iPair->PeerAddress().address)));
    // Accepted leads to the hold in state 17, Conditional to state 4 until the other addressee has
    // been asked, and Refused leaves the machine waiting in 5.
    enum Outcome { Refused, Accepted, Conditional };
    struct Case
    {
        const char* what;
        uint32_t sender;
        KK_TokenRecord current;
        KK_TokenRecord received;
        // Matters when the two records name different addressees. A station that is not active
        // takes the received record even with generation 1 against its own 4; an active one
        // compares its number with the received addressee. Against 7 the own 5 is lower and the
        // frame is refused with a probe; against 3 it is greater and the hold is conditional.
        uint8_t active;
        Outcome outcome;
        bool echo;
        bool probe;   // 51031 to the addressee
        bool request; // 51010 to the addressee
    };
    const Case cases[] = {
        {"unknown sender", 77, Token(4, 1), Token(4, 2), 0, Refused, false, false, false},
        {"sender of another token group", 10, Token(4, 1), Token(4, 2), 0, Refused, false, false, false},
        {"addressee of another token group", 9, Token(4, 1, 7), Token(4, 2, 10), 0, Refused, false, false, false},
        {"unknown addressee", 9, Token(4, 1, 7), Token(4, 2, 78), 0, Refused, false, false, false},
        {"same addressee, sequence wraps", 9, Token(4, 0xFFFFFFFF), Token(4, 1), 0, Accepted, true, false, false},
        {"same addressee, equal records", 9, Token(4, 9), Token(4, 9), 0, Accepted, true, false, false},
        {"same addressee, current newer", 9, Token(4, 10), Token(4, 9), 0, Refused, true, false, false},
        {"another addressee, not active", 9, Token(4, 10, 3), Token(1, 1, 7), 0, Accepted, true, false, false},
        {"another addressee, active, own id lower", 9, Token(4, 10, 3), Token(1, 1, 7), 1, Refused, true, true, false},
        {"another addressee, active, own id greater", 9, Token(4, 10, 7), Token(1, 1, 3), 1, Conditional, true, false, true},
        {"addressed here while not active", 9, Token(4, 1, 7), Token(4, 2, kOwn), 0, Refused, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The counts are taken before the case is set up. Each call sends a diagnosis request of
        // its own, which does not disturb the three types counted here.
        const size_t echoes = Seen(KK_ProtoFrame::TokenEcho);
        const size_t probes = Seen(KK_ProtoFrame::RingProbe);
        const size_t requests = Seen(KK_ProtoFrame::AliveRequest);
        iProto->SetStateForTest(5);
        iProto->SetCurrentForTest(c.current);
        // The counter of 2 is there to be cleared: a token that is accepted has to end the probing
        // of the start-up, which the 0 below shows.
        iProto->SetFlagsForTest(c.active, 2);
        WB_MsgPtr frame = KK_Encode(KK_Route{c.sender, kOwn}, KK_TokenFrame{KK_ProtoFrame::Startup, c.received});
        frame->sig_no = SysSig::NetDatagram;
        OseBaseMessage* block = frame.release();
        iProto->Trigger(KK_ProtoFrame::Startup, &block);
        EXPECT_EQ(block, nullptr);
        const uint16_t state = c.outcome == Accepted ? 17 : c.outcome == Conditional ? 4 : 5;
        EXPECT_EQ(iProto->GetState(), state);
        if (c.outcome == Accepted) {
            // The station counts its own step when it takes the token, so the record it holds is
            // one ahead of the one it received: sequence 1 becomes 2, including in the case where
            // the counter has wrapped.
            EXPECT_EQ(iProto->GetCurrent().sequence, c.received.sequence + 1);
            EXPECT_EQ(iProto->GetLastSender(), c.sender);
            EXPECT_EQ(iProto->GetStartCounter(), 0);
        } else if (c.outcome == Conditional) {
            // A conditional hold stores the received record unchanged and puts the former one
            // aside, because it may have to come back. The sequence is not counted up before the
            // question is settled.
            EXPECT_TRUE(iProto->GetCurrent().SameWords(c.received));
            EXPECT_TRUE(iProto->GetPrevious().SameWords(c.current));
        } else {
            EXPECT_TRUE(iProto->GetCurrent().SameWords(c.current));
        }
        EXPECT_EQ(Seen(KK_ProtoFrame::TokenEcho) - echoes, c.echo ? 1u : 0u);
        EXPECT_EQ(Seen(KK_ProtoFrame::RingProbe) - probes, c.probe ? 1u : 0u);
        EXPECT_EQ(Seen(KK_ProtoFrame::AliveRequest) - requests, c.request ? 1u : 0u);
    }
}

// State 4 waits for the node named in the received record. An answer turns the conditional hold
// into a real one; its time-out brings back the record held before, as if the frame had not come.
// Both ways start from the same records, (4, 10) for node 7 held and (1, 1) for node 3 received.
TEST_F(KkProtoTake, AConditionalHoldIsSettledByTheAliveAnswerOrItsTimeOut)
{
    Start(4);
    ASSERT_TRUE(Add(Link(3, 3, 8, iPair->PeerAddress().address)));
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered);
        iProto->SetStateForTest(5);
        iProto->SetCurrentForTest(Token(4, 10, 7));
        iProto->SetFlagsForTest(1, 0);
        WB_MsgPtr frame = KK_Encode(KK_Route{9, kOwn}, KK_TokenFrame{KK_ProtoFrame::Startup, Token(1, 1, 3)});
        OseBaseMessage* block = frame.release();
        iProto->Trigger(KK_ProtoFrame::Startup, &block);
        // The rest of the round makes sense in state 4 alone, so a wrong outcome of the frame ends
        // the test here.
        ASSERT_EQ(iProto->GetState(), 4);
        if (answered) {
            // The test thread is the primary task: the record this station
            // held before goes to it as a received ring probe.
            gKKPrimaryProcessId = Sys::CurrentThreadId();
            // The answer comes from node 3, the addressee that was asked, and not from node 9,
            // which sent the start-up frame.
            block = KK_Encode(KK_Route{3, kOwn}, KK_WordFrame{KK_ProtoFrame::AliveAnswer, 1, 1}).release();
            iProto->Trigger(KK_ProtoFrame::AliveAnswer, &block);
            // The id is taken back as soon as the answer has been handled. The probe already lies
            // in this thread's queue by then, so it can still be read below.
            gKKPrimaryProcessId = 0;
            EXPECT_EQ(iProto->GetState(), 17);
            // Now the step is counted: sequence 1 becomes 2. The last sender is the own node
            // rather than 9, and the record put aside is cleared, since it has gone to the
            // primary.
            EXPECT_TRUE(iProto->GetCurrent().SameWords(Token(1, 2, 3)));
            EXPECT_EQ(iProto->GetLastSender(), kOwn);
            EXPECT_TRUE(iProto->GetPrevious().SameWords(Token(0, 0, 0xFFFFFFFF)));
            OseBaseMessage* probe = TaskTestReceiveSignal(SysSig::NetDatagram);
            ASSERT_NE(probe, nullptr);
            EXPECT_EQ(NL_CheckFrame(probe), NL_FrameCheck::Ok);
            const auto* bytes = reinterpret_cast<const uint8_t*>(probe);
            KK_TokenFrame token;
            MsgHead head;
            ASSERT_EQ(KK_Decode(bytes, probe->messageLength, token), KOE_Decode::Ok);
            KK_DecodeHead(bytes, probe->messageLength, head);
            EXPECT_EQ(token.type, KK_ProtoFrame::RingProbe);
            EXPECT_TRUE(token.record.SameWords(Token(4, 10, 7)));
            EXPECT_EQ(head.source, kOwn);
            // The probe is handed over inside the station in the form of a received frame, so its
            // source and its destination are both the own node, and the record in it is the one
            // that was held before.
            EXPECT_EQ(head.destination, kOwn);
            Sys::FreeMsg(&probe);
        } else {
            // A plain signal takes the place of the timer's expiry. The machine looks at the event
            // number, so no clock has to move for it.
            block = Sys::AllocMsg(sizeof(OseBaseMessage), 54054);
            iProto->Trigger(54054, &block);
            EXPECT_EQ(iProto->GetState(), 5);
            EXPECT_TRUE(iProto->GetCurrent().SameWords(Token(4, 10, 7)));
        }
    }
}


// Holding and passing, with the timers bound to the test thread and the
// driven clock; the test thread is the primary task as well.

class KkProtoHold : public KkProtoTake
{
protected:
    void StartHold(uint8_t test)
    {
        // The order matters. The times have to be in the configuration before the start signal
        // makes the protocol read them, and the clock has to be the driven one before a timer is
        // set. The start leads from the stopped state to 0 and binds the timers to this thread,
        // whose queue then gets their expiries.
        KKC_CtrlTimes times;
        times.interTokenTime = 600;
        times.tokenAliveTime = 180;
        ASSERT_EQ(Result(Record(times)), KK_Sig::Done);
        WB_WinTimerManager::SetClock(DrivenClock);
        Start(test);
        gKKPrimaryProcessId = Sys::CurrentThreadId();
        OseBaseMessage* start = Sys::AllocMsg(sizeof(OseBaseMessage), KK_ProtoSig::Start);
        iProto->Trigger(KK_ProtoSig::Start, &start);
        ASSERT_EQ(iProto->GetState(), 0);
        // The tests count in milliseconds against this limit, so a wrong value is caught here and
        // not in a later comparison.
        ASSERT_EQ(iProto->GetHoldLimit(), 60);
    }
    void TearDown() override
    {
        // The id goes first, so that nothing the stop may send to the primary lands in this
        // thread's queue. The stop then ends the timers while the protocol still exists.
        gKKPrimaryProcessId = 0;
        OseBaseMessage* stop = Sys::AllocMsg(sizeof(OseBaseMessage), KK_ProtoSig::Stop);
        if (iProto)
            iProto->Trigger(KK_ProtoSig::Stop, &stop);
        // When the test failed before the protocol was created, nobody took the stop signal, and
        // it is freed here. Otherwise the pointer is already null.
        Sys::FreeMsg(&stop);
        KkProtoTake::TearDown();
    }
    void Advance(uint64_t ms) { AdvanceDrivenClock(ms); }
    // The next message of the test thread's queue, once a marker sent now
    // is behind it: null when only the marker was there.
    OseBaseMessage* NextBeforeMarker()
    {
        // Receive would wait for ever on an empty queue. The marker makes sure that there is
        // something to receive: if it comes first, nothing else was waiting.
        OseBaseMessage* marker = Sys::AllocMsg(sizeof(OseBaseMessage), 778399);
        Sys::Send(&marker, Sys::CurrentThreadId(), Sys::CurrentThreadId());
        OseBaseMessage* msg = Sys::Receive();
        if (msg->sig_no == 778399) {
            Sys::FreeMsg(&msg);
            return nullptr;
        }
        // The marker is still in the queue behind the message and is taken out, so that the next
        // call does not meet it. The caller owns the message it gets and has to free it or hand it
        // to the protocol.
        OseBaseMessage* rest = TaskTestReceiveSignal(778399);
        Sys::FreeMsg(&rest);
        return msg;
    }
    // The timer ids of the expiries in the queue now (freed).
    std::vector<uint32_t> Expiries()
    {
        std::vector<uint32_t> ids;
        // The queue is emptied, and messages that are not expiries are freed without a trace. A
        // test that wants such a message has to fetch it before it calls this.
        while (OseBaseMessage* msg = NextBeforeMarker()) {
            if (msg->sig_no == SysSig::TimerExpiry)
                ids.push_back(reinterpret_cast<WB_TimerExpiryMsg*>(msg)->timerId);
            Sys::FreeMsg(&msg);
        }
        return ids;
    }
    void Take(uint32_t elapsed, uint32_t addressee)
    {
        // Puts the token into this station's hands as a local 54024: the record comes from
        // SetCurrentForTest and not from the signal, which is a bare 16 bytes. The state is set to
        // 5 because the waiting state has the row that leads to the hold.
        iProto->SetStateForTest(5);
        KK_TokenRecord record = Token(1, 1, addressee, elapsed);
        // The time held is counted on from the moment of receipt. With the clock's present value
        // the record starts with exactly the given elapsed time.
        record.receiveTime = static_cast<uint32_t>(gNow.load());
        iProto->SetCurrentForTest(record);
        OseBaseMessage* taken = Sys::AllocMsg(sizeof(OseBaseMessage), 54024);
        iProto->Trigger(54024, &taken);
        ASSERT_EQ(iProto->GetState(), 17);
    }
};

TEST_F(KkProtoHold, TheTokenTimerTakesTheRestOfTheHoldLimitOrPassesAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(StartHold(5));
    // Held = limit - 6: armed for 6 ms.
    const size_t passes = Seen(KK_ProtoFrame::TokenPass);
    // Of the limit of 60 ms, 54 have been used, so the timer gets the remaining 6: nothing after 5
    // ms, the expiry after one more. With 55 used the rest would be 5, and the token is passed on
    // without a timer.
    ASSERT_NO_FATAL_FAILURE(Take(54, 9));
    EXPECT_EQ(Seen(KK_ProtoFrame::TokenPass), passes);
    Advance(5);
    EXPECT_EQ(NextBeforeMarker(), nullptr);
    Advance(1);
    OseBaseMessage* expiry = NextBeforeMarker();
    ASSERT_NE(expiry, nullptr);
    ASSERT_EQ(expiry->sig_no, SysSig::TimerExpiry);
    EXPECT_TRUE(iProto->IsOwnTimeout(expiry));
    EXPECT_EQ(reinterpret_cast<WB_TimerExpiryMsg*>(expiry)->timerId, 54053u);
    // The expiry is not acted on until the test hands it over, as the task would after its
    // routing. So the frame count is still unchanged before this line.
    iProto->Trigger(54053, &expiry);
    EXPECT_EQ(Seen(KK_ProtoFrame::TokenPass), passes + 1);
    // A pass starts the full hold limit with elapsed 0.
    EXPECT_EQ(iProto->GetCurrent().elapsed, 0u);
    // The pass started a new period of the full 60 ms, so 59 bring nothing. The next token is put
    // in place before that period ends.
    Advance(59);
    EXPECT_EQ(NextBeforeMarker(), nullptr);

    // One millisecond more held: passed at once.
    ASSERT_NO_FATAL_FAILURE(Take(55, 9));
    EXPECT_EQ(Seen(KK_ProtoFrame::TokenPass), passes + 2);
}

TEST_F(KkProtoHold, PassesToThisStationGoToThePrimaryAndMissesOutOfTheRingTellIt)
{
    ASSERT_NO_FATAL_FAILURE(StartHold(6));
    // Addressed to this station: a received 51030 frame to the primary.
    ASSERT_NO_FATAL_FAILURE(Take(0, kOwn));
    // A pass is asked for by its signal without waiting for the timer, so the clock stands still
    // in this test and no expiry gets between the messages that are looked for.
    OseBaseMessage* pass = Sys::AllocMsg(sizeof(OseBaseMessage), 54053);
    iProto->Trigger(54053, &pass);
    OseBaseMessage* frame = TaskTestReceiveSignal(SysSig::NetDatagram);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(NL_CheckFrame(frame), NL_FrameCheck::Ok);
    KK_TokenFrame token;
    MsgHead head;
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame);
    ASSERT_EQ(KK_Decode(bytes, frame->messageLength, token), KOE_Decode::Ok);
    KK_DecodeHead(bytes, frame->messageLength, head);
    EXPECT_EQ(token.type, KK_ProtoFrame::TokenPass);
    EXPECT_EQ(head.source, kOwn);
    // The token does not go over the bus to the own address. It is put into the primary's queue
    // with the checksum and head of a received frame, so the primary can treat it like any other
    // token pass.
    EXPECT_EQ(head.destination, kOwn);
    EXPECT_EQ(token.record.addressee, kOwn);
    Sys::FreeMsg(&frame);

    // Addressed to node 9, whose link is stopped: the tenth pass in a row
    // tells the primary (own class word 12), once the count is 10.
    ASSERT_NO_FATAL_FAILURE(Take(0, 9));
    // Each pass raises the count in the token record itself, because the link of node 9 is not
    // connected after the reset. The first nine say nothing; the tenth sends the primary its start
    // signal.
    for (uint32_t i = 1; i <= 10; ++i) {
        pass = Sys::AllocMsg(sizeof(OseBaseMessage), 54053);
        iProto->Trigger(54053, &pass);
        EXPECT_EQ(iProto->GetCurrent().missCount, i);
        OseBaseMessage* told = NextBeforeMarker();
        EXPECT_EQ(told != nullptr, i == 10) << i;
        if (told) {
            EXPECT_EQ(told->sig_no, KK_TwinSignal::PrimaryStart);
        }
        // In nine of the ten rounds there is no message and the pointer is null, which the call
        // accepts.
        Sys::FreeMsg(&told);
    }
    // A connected link clears the count.
    iKk->FindLink(9)->SetStateForTest(KK_LinkState::Active);
    pass = Sys::AllocMsg(sizeof(OseBaseMessage), 54053);
    iProto->Trigger(54053, &pass);
    EXPECT_EQ(iProto->GetCurrent().missCount, 0u);
    // The frames are sent whether or not the link is connected: ten misses and one good pass. The
    // pass to this station is not among them, as it did not use the bus.
    EXPECT_EQ(Seen(KK_ProtoFrame::TokenPass), 11u);
}

TEST_F(KkProtoHold, StartUpFramesKeepTheirDistanceAndZeroNeverDelays)
{
    ASSERT_NO_FATAL_FAILURE(StartHold(7));
    ASSERT_TRUE(Add(Link(12, 3, 12, iPair->PeerAddress().address)));
    // Moves the clock well past the larger distance of 50 ms, so that the first start-up frame is
    // not held back by an earlier one.
    Advance(100);
    for (uint32_t distance : {0u, 50u}) {
        SCOPED_TRACE(distance);
        iProto->SetStartupDistance(distance);
        const size_t before = Seen(KK_ProtoFrame::Startup);
        // Two successor searches in a row from state 17 (54031).
        for (int i = 0; i < 2; ++i) {
            // The state is put back to 17 between the two searches, because the first one has
            // already moved on to 19. The two requests then fall on the same moment of the clock.
            iProto->SetStateForTest(17);
            OseBaseMessage* end = Sys::AllocMsg(sizeof(OseBaseMessage), 54031);
            iProto->Trigger(54031, &end);
            EXPECT_EQ(iProto->GetState(), 19);
        }
        if (distance == 0) {
            EXPECT_EQ(Seen(KK_ProtoFrame::Startup), before + 2);
            Advance(100);
            // Clears the time-outs of the two searches out of the queue, so that the round with a
            // distance starts with nothing waiting.
            Expiries();
            continue;
        }
        // The first frame was 100 ms after the last one; the second waits.
        EXPECT_EQ(Seen(KK_ProtoFrame::Startup), before + 1);
        // The searches have timers of their own that may fire in these 49 ms, so the queue need
        // not be empty; what must not be there is the pacing timer 54070. It comes with the 50th
        // millisecond, and its handler sends the frame that was held back.
        Advance(49);
        for (uint32_t id : Expiries())
            EXPECT_NE(id, 54070u);
        Advance(1);
        OseBaseMessage* paced = NextBeforeMarker();
        ASSERT_NE(paced, nullptr);
        EXPECT_EQ(reinterpret_cast<WB_TimerExpiryMsg*>(paced)->timerId, 54070u);
        iProto->Trigger(54070, &paced);
        EXPECT_EQ(Seen(KK_ProtoFrame::Startup), before + 2);
    }
}


TEST_F(KkProtoHold, TheStartUpAsksEachCandidateInTurn)
{
    ASSERT_NO_FATAL_FAILURE(StartHold(8));
    ASSERT_TRUE(Add(Link(11, 3, 12, iPair->PeerAddress().address)));
    ASSERT_TRUE(Add(Link(12, 3, 8, iPair->PeerAddress().address)));
    ASSERT_TRUE(Add(Link(13, 3, 12, iPair->PeerAddress().address)));
    // Node 11 gets a known own limit of 30 ms, the time the start-up waits for its answer. Node 13
    // keeps the limit it came with, and the test asks the link for it.
    iKk->FindLink(11)->SetLimits(30, 40, 10, 10);
    iKk->operatingMode = 2;
    struct Case
    {
        const char* what;
        uint32_t answerType; // from node 13, after 11 timed out (0: none)
        uint16_t state;
        // The primary is told to start when the candidates are used up without an active or a
        // not-started station among them. An active or not-started answer ends the search before
        // that.
        bool primaryTold;
        bool secondTimer;
    };
    const Case cases[] = {
        {"active answer", KK_ProtoFrame::StartActive, 5, false, true},
        {"not started", KK_ProtoFrame::StartNotStarted, 5, false, true},
        {"started: the cursor comes to its end", KK_ProtoFrame::StartStarted, 5, true, true},
        {"no answer at all", 0, 5, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lets the timers of the previous case run out and throws their expiries away; otherwise
        // they would be taken for those of this case.
        Advance(1000);
        Expiries();
        iProto->SetStateForTest(0);
        const size_t before = Seen(KK_ProtoFrame::StartRequest);
        OseBaseMessage* start = Sys::AllocMsg(sizeof(OseBaseMessage), KK_Sig::Start);
        // One call takes the machine from 0 through 14 to 10: the start goes to state 14, whose
        // follow-up begins the search and sends the first request.
        iProto->Trigger(KK_Sig::Start, &start);
        ASSERT_EQ(iProto->GetState(), 10);
        // Node 11 first (nodes 9 and 12 are no start candidates), waiting
        // its own limit of 30 ms; an answer from another node does not
        // count.
        EXPECT_EQ(Seen(KK_ProtoFrame::StartRequest), before + 1);
        // Node 13 has not been asked yet, so its answer must neither move the cursor nor end the
        // wait for node 11.
        OseBaseMessage* other = Request(KK_ProtoFrame::StartStarted, 13);
        iProto->Trigger(KK_ProtoFrame::StartStarted, &other);
        EXPECT_EQ(Seen(KK_ProtoFrame::StartRequest), before + 1);
        Advance(29);
        EXPECT_TRUE(Expiries().empty());
        Advance(1);
        OseBaseMessage* expiry = NextBeforeMarker();
        ASSERT_NE(expiry, nullptr);
        // The time-out of node 11 moves the cursor to the next node with bit 4. Nodes 9 and 12
        // have bit 8 alone and node 10 is in another token group, which leaves 13.
        iProto->Trigger(54051, &expiry);
        // On to node 13.
        EXPECT_EQ(Seen(KK_ProtoFrame::StartRequest), before + 2);
        if (c.answerType != 0) {
            OseBaseMessage* answer = Request(c.answerType, 13);
            iProto->Trigger(c.answerType, &answer);
        } else {
            Advance(iKk->FindLink(13)->GetOwnLimit());
            expiry = NextBeforeMarker();
            ASSERT_NE(expiry, nullptr);
            iProto->Trigger(54051, &expiry);
        }
        EXPECT_EQ(iProto->GetState(), c.state);
        if (c.answerType == KK_ProtoFrame::StartActive) {
            // An active answer names a ring that runs, so the station waits as a part of it and
            // notes the node that answered as the addressee.
            EXPECT_EQ(iProto->GetCurrent().addressee, 13u);
        }
        // The message is fetched before the clock moves on, because Expiries would free it unread.
        OseBaseMessage* told = NextBeforeMarker();
        EXPECT_EQ(told != nullptr && told->sig_no == KK_TwinSignal::PrimaryStart, c.primaryTold);
        Sys::FreeMsg(&told);
        // The second time-out is 600 ms and runs from the end of the start-up. Nothing else may
        // fire in the first 599, which shows that the answer timer of the last candidate no longer
        // runs.
        Advance(599);
        EXPECT_TRUE(Expiries().empty());
        Advance(1);
        EXPECT_EQ(Expiries(), (c.secondTimer ? std::vector<uint32_t>{54052} : std::vector<uint32_t>{}));
    }
    // In pair operation the exhausted cursor is a refusal: 54030 -> 12.
    iKk->operatingMode = 1;
    // The state is set back by hand, while the cursor keeps its position from the last case. With
    // no candidate behind it, the time-out takes the way of an exhausted search at once.
    iProto->SetStateForTest(10);
    OseBaseMessage* exhausted = Sys::AllocMsg(sizeof(OseBaseMessage), 54051);
    iProto->Trigger(54051, &exhausted); // the cursor is past its end
    EXPECT_EQ(iProto->GetState(), 12);
}

// The record a station hands on can be replaced while the hand-off waits
// for its echo: the primary's next round comes in. The successor's echo then
// carries the record it was sent, not the current one, and does not end the
// hand-off; but it shows that the successor is there, so the hand-off's
// time-outs do not find its link lost (its controller stays connected on
// this bus). A successor that does not answer at all is lost.
TEST_F(KkProtoHold, ASuccessorThatEchoesAReplacedRecordIsNotLost)
{
    ASSERT_NO_FATAL_FAILURE(StartHold(21));
    // Node 9 follows this station in the ring.
    KK_KovaLink* link = iKk->FindLink(9);
    ASSERT_NE(link, nullptr);
    // Rises by one with each round and is not reset between the two passes, so that a delivery
    // always brings a newer record than the one being handed on.
    uint32_t generation = 4;
    for (bool echoes : {true, false}) {
        SCOPED_TRACE(echoes ? "the successor echoes" : "the successor is silent");
        link->SetStateForTest(KK_LinkState::Active);
        iProto->SetStateForTest(17);
        iProto->SetCurrentForTest(Token(generation, 1, kOwn));
        OseBaseMessage* end = Sys::AllocMsg(sizeof(OseBaseMessage), 54031);
        iProto->Trigger(54031, &end);
        ASSERT_EQ(iProto->GetState(), 19);
        // The start-up frame and its repetition, each overtaken by a round.
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The record has to be kept before the delivery replaces it. On the second attempt it
            // is the record of the first round, as that is what the repeated frame carried.
            const KK_TokenRecord sent = iProto->GetCurrent();
            KK_Deliver round;
            round.record = Token(++generation, 0, kOwn);
            round.lastSender = kOwn;
            OseBaseMessage* deliver = KK_Encode(round).release();
            iProto->Trigger(KK_TwinSignal::Deliver, &deliver);
            if (echoes) {
                OseBaseMessage* echo =
                    KK_Encode(KK_Route{9, kOwn}, KK_TokenFrame{KK_ProtoFrame::TokenEcho, sent}).release();
                // The echo names a generation that is no longer the current one, so the hand-off
                // stays open in state 19. What it leaves behind is the knowledge that node 9 is
                // there.
                iProto->Trigger(KK_ProtoFrame::TokenEcho, &echo);
            }
            EXPECT_EQ(iProto->GetState(), 19) << attempt;
            // The wait for an echo is the successor's own limit. The first time-out repeats the
            // frame, the second decides about the link: it stays connected after an echo and is
            // lost after silence.
            Advance(link->GetOwnLimit());
            OseBaseMessage* expiry = NextBeforeMarker();
            ASSERT_NE(expiry, nullptr);
            iProto->Trigger(54051, &expiry);
        }
        EXPECT_EQ(link->IsInConnectedState(), echoes);
        // A timer may still run after the second time-out. It is let run out here so that the
        // silent pass starts with an empty queue.
        Advance(1000);
        Expiries();
    }
}

TEST_F(KkProtoHold, SixtyFourTokensTakenGiveOneTokenTimesReport)
{
    ASSERT_NO_FATAL_FAILURE(StartHold(9));
    gOPCProcessId = Sys::CurrentThreadId();
    for (int i = 0; i < 64; ++i) {
        // The clock moves before the token is taken, so the tokens lie 40 ms apart. The steps of
        // Take are written out here without its check of the state, which is not what this test is
        // about.
        Advance(40);
        iProto->SetStateForTest(5);
        KK_TokenRecord record = Token(1, 1, 9);
        record.receiveTime = static_cast<uint32_t>(gNow.load());
        iProto->SetCurrentForTest(record);
        OseBaseMessage* taken = Sys::AllocMsg(sizeof(OseBaseMessage), 54024);
        iProto->Trigger(54024, &taken);
    }
    // The queue also holds expiries of the hold timers, so the report is picked out by its signal.
    // There are 63 intervals of 40 ms for 64 tokens, and 2520 shifted by 6 gives a mean of 39.
    OseBaseMessage* times = TaskTestReceiveSignal(KOE_Sig::TokenTimes);
    ASSERT_NE(times, nullptr);
    KOD_TokenTimes decoded;
    ASSERT_EQ(KOE_DecodeMsg(reinterpret_cast<const uint8_t*>(times), times->messageLength, decoded),
              KOE_Decode::Ok);
    EXPECT_EQ(decoded, (KOD_TokenTimes{40, 40, (63 * 40) >> 6}));
    Sys::FreeMsg(&times);
    // The count is 1 and not 0, because the mean is already in the sum of the new window as its
    // first term.
    EXPECT_EQ(iProto->GetStats().count, 1u);
}

TEST_F(KkProtoHold, HotDeleteOrdersAreKeptInOrderAndAllAppliedWhenWaiting)
{
    ASSERT_NO_FATAL_FAILURE(StartHold(10));
    ASSERT_TRUE(Add(Link(11, 3, 12, iPair->PeerAddress().address)));
    ASSERT_TRUE(Add(Link(13, 3, 12, iPair->PeerAddress().address)));
    // While the token is held the machine may be walking the links, so a delete order is stored
    // and the link stays. Both orders have to be kept, not the last one alone.
    iProto->SetStateForTest(17);
    for (uint32_t id : {11u, 13u}) {
        KKC_DeleteLink del;
        del.linkId = id;
        OseBaseMessage* order = Record(del);
        // The record comes in the form of the configuration; the signal is changed to the one
        // under which the order is passed on to the protocol.
        order->sig_no = KK_Sig::DeleteLinkFwd;
        iProto->Trigger(KK_Sig::DeleteLinkFwd, &order);
        EXPECT_EQ(order, nullptr);
    }
    EXPECT_EQ(iProto->HeldDeletes(), 2u);
    EXPECT_NE(iKk->FindLink(11), nullptr);
    // Applied where the waiting state takes a token (here 54024).
    iProto->SetStateForTest(5);
    // Both stored orders are carried out within this one event, before the hold begins: the links
    // are gone, the store is empty and the machine is in state 17. Node 9, which no order named,
    // is still there.
    OseBaseMessage* taken = Sys::AllocMsg(sizeof(OseBaseMessage), 54024);
    iProto->Trigger(54024, &taken);
    EXPECT_EQ(iProto->HeldDeletes(), 0u);
    EXPECT_EQ(iKk->FindLink(11), nullptr);
    EXPECT_EQ(iKk->FindLink(13), nullptr);
    EXPECT_NE(iKk->FindLink(9), nullptr);
    EXPECT_EQ(iProto->GetState(), 17);
}


TEST_F(KkProtoHold, EveryLinkButTheOwnGetsItsTurnOneAfterTheOther)
{
    ASSERT_NO_FATAL_FAILURE(StartHold(11));
    // The own node gets a link too, so that its absence from the turns comes from the walk leaving
    // it out and not from a list without it.
    ASSERT_TRUE(Add(Link(kOwn, 3, 12, iPair->PeerAddress().address)));
    ASSERT_TRUE(Add(Link(12, 3, 12, iPair->PeerAddress().address)));
    // The spy is a plain function without captures, so what it records has to live in a static. It
    // is cleared before each use because it outlives a single case.
    static std::vector<std::pair<uint32_t, uint32_t>> turns;
    KK_KovaLink::SetTriggerSpy([](const KK_KovaLink& link, uint32_t signal) {
        if (signal == KK_Sig::SendTurn || signal == KK_Sig::SendTurnSingle)
            turns.emplace_back(link.GetNodeId(), signal);
    });
    struct Case
    {
        uint32_t mode;
        uint32_t turn;
        uint16_t endState; // after the list end: 54030 -> 20 or 54031 -> 19
    };
    // In pair operation, mode 1, a turn is a SendTurn and the end of the list leads to 20, where
    // the twin's cycle is awaited. In mode 2 there is no twin, the signal is the single form, and
    // the search for the successor starts straight away in 19.
    for (const Case& c : {Case{1, KK_Sig::SendTurn, 20}, Case{2, KK_Sig::SendTurnSingle, 19}}) {
        SCOPED_TRACE(c.mode);
        iKk->operatingMode = c.mode;
        turns.clear();
        ASSERT_NO_FATAL_FAILURE(Take(0, 9));
        // One turn at a time: the next waits for the link's end notice.
        ASSERT_EQ(turns.size(), 1u);
        // Three end notices follow the first turn: two bring the turns of 10 and 12, the third
        // finds the end of the list and moves the machine on. Node 10 gets its turn although it is
        // in another token group, so the walk does not filter by group.
        for (int i = 0; i < 3; ++i) {
            OseBaseMessage* end = Sys::AllocMsg(sizeof(OseBaseMessage), KK_Sig::TurnEnded);
            iProto->Trigger(KK_Sig::TurnEnded, &end);
        }
        EXPECT_EQ(turns, (std::vector<std::pair<uint32_t, uint32_t>>{{9, c.turn}, {10, c.turn}, {12, c.turn}}));
        EXPECT_EQ(iProto->GetState(), c.endState);
    }
    // The spy is shared by all links and would still be called in the tests that follow.
    KK_KovaLink::SetTriggerSpy(nullptr);
}


// A budget reset (51000 reaches the control task in any state) destroys
// every link and gives their memory back, while the protocol's walks of the
// ring stand on a link from one message to the next. The control's own
// pools keep that memory from AddressSanitizer; the links the walks reach
// afterwards show it.
TEST_F(KkProtoHold, AfterABudgetResetTheTurnsGoOnlyToLinksThatExist)
{
    ASSERT_NO_FATAL_FAILURE(StartHold(17));
    ASSERT_TRUE(Add(Link(12, 3, 12, iPair->PeerAddress().address)));
    static std::vector<uint32_t> turns;
    turns.clear();
    KK_KovaLink::SetTriggerSpy([](const KK_KovaLink& link, uint32_t signal) {
        if (signal == KK_Sig::SendTurn || signal == KK_Sig::SendTurnSingle)
            turns.push_back(link.GetNodeId());
    });
    iKk->operatingMode = 1;
    ASSERT_NO_FATAL_FAILURE(Take(0, 9));
    ASSERT_EQ(turns, std::vector<uint32_t>{9});
    // The reset comes while node 9 has its turn, so the protocol's walk stands on a link that is
    // destroyed here. The protocol is not told about it and has to find out when the end notice
    // arrives.
    ASSERT_TRUE(iKk->AssignRessources(KK_Control::DEFAULT_LINKS, KK_Control::DEFAULT_ORDERS,
                                      KK_Control::DEFAULT_RANGES));
    // Node 9's turn ends: no link is left for a turn.
    OseBaseMessage* end = Sys::AllocMsg(sizeof(OseBaseMessage), KK_Sig::TurnEnded);
    iProto->Trigger(KK_Sig::TurnEnded, &end);
    EXPECT_EQ(turns, std::vector<uint32_t>{9});
    // With no link left the walk counts as finished, and the machine goes the usual way of pair
    // operation to state 20 instead of waiting for a notice that cannot come.
    EXPECT_EQ(iProto->GetState(), 20);

    // The new configuration's links, in the memory of the old ones, get
    // theirs from the next token on.
    ASSERT_TRUE(Add(Link(30, 3, 12, iPair->PeerAddress().address)));
    ASSERT_TRUE(Add(Link(31, 3, 12, iPair->PeerAddress().address)));
    turns.clear();
    // The second half repeats the reset with a link added afterwards. Node 31 would have been next
    // but is gone; the turn goes to node 40, which was not in the list when the walk began.
    ASSERT_NO_FATAL_FAILURE(Take(0, 30));
    ASSERT_EQ(turns, std::vector<uint32_t>{30});
    ASSERT_TRUE(iKk->AssignRessources(KK_Control::DEFAULT_LINKS, KK_Control::DEFAULT_ORDERS,
                                      KK_Control::DEFAULT_RANGES));
    ASSERT_TRUE(Add(Link(40, 3, 12, iPair->PeerAddress().address)));
    end = Sys::AllocMsg(sizeof(OseBaseMessage), KK_Sig::TurnEnded);
    iProto->Trigger(KK_Sig::TurnEnded, &end);
    EXPECT_EQ(turns, (std::vector<uint32_t>{30, 40}));
    KK_KovaLink::SetTriggerSpy(nullptr);
}

// The start-up's cursor stands on the candidate it asked while it waits
// for the answer; after a budget reset the time-out asks no link that is
// gone.
TEST_F(KkProtoHold, AfterABudgetResetTheStartUpAsksNoLinkThatIsGone)
{
    ASSERT_NO_FATAL_FAILURE(StartHold(18));
    ASSERT_TRUE(Add(Link(11, 3, 12, iPair->PeerAddress().address)));
    ASSERT_TRUE(Add(Link(13, 3, 12, iPair->PeerAddress().address)));
    iKk->operatingMode = 2;
    // Clears what StartHold left running, so that the queue and the frame count belong to this
    // start-up.
    Advance(1000);
    Expiries();
    iProto->SetStateForTest(0);
    const size_t before = Seen(KK_ProtoFrame::StartRequest);
    OseBaseMessage* start = Sys::AllocMsg(sizeof(OseBaseMessage), KK_Sig::Start);
    iProto->Trigger(KK_Sig::Start, &start);
    ASSERT_EQ(iProto->GetState(), 10);
    ASSERT_EQ(Seen(KK_ProtoFrame::StartRequest), before + 1); // node 11
    ASSERT_TRUE(iKk->AssignRessources(KK_Control::DEFAULT_LINKS, KK_Control::DEFAULT_ORDERS,
                                      KK_Control::DEFAULT_RANGES));
    // Node 9 again, no start candidate: the diagnosis answers that Seen
    // waits for go over its link.
    ASSERT_TRUE(Add(Link(9, 3, 8, iPair->PeerAddress().address)));
    // The time-out is sent by hand, so no clock has to move. Node 13 would have been the next
    // candidate; with it gone the search is exhausted, no further request goes out, and in mode 2
    // the machine ends in the waiting state 5.
    OseBaseMessage* expiry = Sys::AllocMsg(sizeof(OseBaseMessage), 54051);
    iProto->Trigger(54051, &expiry);
    EXPECT_EQ(Seen(KK_ProtoFrame::StartRequest), before + 1);
    EXPECT_EQ(iProto->GetState(), 5);
}

// Pair operation on the test thread: the test thread is the twin link, the
// primary task and the OPC task as well, so that what the protocol sends
// them reaches its queue.

// A signal of the twin's protocol as the twin link hands it over: the
// token state form for the signals that carry one.
OseBaseMessage* FromTwin(uint32_t signal, const KK_TokenRecord& record = Token(9, 4, kOwn),
                         uint32_t lastSender = 9)
{
    // 54003 is the exception. Its short form is valid and would pass the size test, but the tests
    // need it with the token state, as the machine takes the record over from it. The other
    // signals get the form that their least size asks for, and the record passed in is ignored for
    // the short ones.
    if (KK_TwinSignal::MinSize(signal) == KK_TwinSignal::StateSize || signal == 54003)
        return KK_Encode(KK_TwinState{signal, record, lastSender, 1, 0}).release();
    return KK_Encode(KK_TwinShort{signal, false, 0}).release();
}

class KkProtoPair : public KkProtoHold
{
protected:
    void StartPair(uint8_t test)
    {
        // The hold fixture comes first, as it creates the protocol and the driven timers. The
        // operating mode of the global control is saved before Mode overwrites it, and the final
        // call empties the queue of what the preparation sent.
        ASSERT_NO_FATAL_FAILURE(StartHold(test));
        iModeBefore = gKKControl.operatingMode.load();
        KK_KovaLink::SetTwinProcess(4711);
        gHSRLinkHandlerProcessId = Sys::CurrentThreadId();
        gOPCProcessId = Sys::CurrentThreadId();
        Mode(1, 1);
        Sent();
    }
    void TearDown() override
    {
        // What is undone here is shared by the whole process: the spy, the twin, the two task ids
        // and the global mode. It happens before the base class stops the protocol, so the stop
        // finds neither a twin link nor an OPC task on this thread.
        KK_KovaLink::SetTriggerSpy(nullptr);
        KK_KovaLink::ForgetTwinForTest();
        gHSRLinkHandlerProcessId = 0;
        gOPCProcessId = 0;
        gKKControl.operatingMode = iModeBefore;
        KkProtoHold::TearDown();
    }
    // The operating mode of the protocol and of the links, and the bus
    // instance.
    void Mode(uint32_t mode, uint32_t bus)
    {
        // The mode is set in two places because the links do not look at the test's control object
        // but at the global one. With different values the protocol and its links would act for
        // different kinds of operation.
        iKk->operatingMode = mode;
        gKKControl.operatingMode = mode;
        iKk->busInstance = bus;
    }
    void Run(uint16_t state, OseBaseMessage* msg)
    {
        // The state is forced, so a case can start anywhere in the machine without the way that
        // leads there. The records, flags and timers stay as they were; a case that depends on
        // them has to set them first.
        iProto->SetStateForTest(state);
        iProto->Trigger(msg->sig_no, &msg);
        EXPECT_EQ(msg, nullptr);
    }
    struct Out
    {
        // Kept in the order of sending, because some steps send two signals and the tests compare
        // the sequence.
        std::vector<uint32_t> twin; // the twin signals in order
        size_t releases = 0;        // data updates (142171)
    };
    // What reached the test thread since the last call.
    Out Sent()
    {
        Out out;
        // Signals from 54000 to 54099 are taken as meant for the twin and data updates are counted
        // as releases. Anything else, such as an expiry, is removed from the queue without being
        // reported.
        for (const Answer& a : Drain()) {
            if (a.signal == KOE_Sig::DataUpdate)
                ++out.releases;
            else if (a.signal >= 54000 && a.signal < 54100)
                out.twin.push_back(a.signal);
        }
        return out;
    }
    // The record of the last start-up frame the controller got.
    KK_TokenRecord LastStartup()
    {
        KK_TokenRecord record;
        // The history is searched to its end, so the last match wins. Frames may still be on their
        // way when this is called; a call to Seen before it makes sure that they have arrived.
        for (const auto& f : iPair->Peer().Received()) {
            KK_TokenFrame token;
            if (KK_Decode(f.data(), f.size(), token) == KOE_Decode::Ok && token.type == KK_ProtoFrame::Startup)
                record = token.record;
        }
        return record;
    }

    uint32_t iModeBefore = 0;
};

TEST_F(KkProtoPair, TheReleaseLetsTheTwinTakeOverTheStandbyLinksOfItsOwnBus)
{
    ASSERT_NO_FATAL_FAILURE(StartPair(12));
    // The node list 3, 5 (own), 9, 10, 12: the phase gives 3, 9 and 12 to
    // bus 1 and 10 to bus 2 (all to bus 1 in mode 0x40).
    ASSERT_TRUE(Add(Link(3, 3, 8, iPair->PeerAddress().address)));
    // The own link is needed although it is never handed over: it takes a place in the list, and
    // the shares of the two bus instances follow the places, which gives 9 to bus 1 and 10 to bus
    // 2.
    ASSERT_TRUE(Add(Link(kOwn, 3, 12, iPair->PeerAddress().address)));
    ASSERT_TRUE(Add(Link(12, 3, 8, iPair->PeerAddress().address)));
    static std::vector<uint32_t> handed;
    KK_KovaLink::SetTriggerSpy([](const KK_KovaLink& link, uint32_t signal) {
        if (signal == KK_Sig::TwinActiveLost)
            handed.push_back(link.GetNodeId());
    });
    struct Case
    {
        uint32_t mode;
        uint32_t bus;
        // The nodes whose links are told that the twin's active side is lost, which makes the
        // standby link take over. A link qualifies when it is in plain standby and belongs to the
        // station's own bus; 3 has lost its standby and 12 is the active one already.
        std::vector<uint32_t> handed;
    };
    const Case cases[] = {
        {1, 1, {}},     // no walk outside the modes 4, 8 and 0x40
        {4, 1, {9}},    // 3 is lost, 12 is the active one
        {4, 2, {10}},
        {8, 1, {9}},
        {0x40, 1, {9, 10}},
        {0x40, 2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + "/" + std::to_string(c.bus));
        Mode(c.mode, c.bus);
        // The states are set anew for each case, since a link that was handed over in one case
        // need not be in standby any more.
        iKk->FindLink(3)->SetStateForTest(KK_LinkState::StandbyLost);
        iKk->FindLink(9)->SetStateForTest(KK_LinkState::Standby);
        iKk->FindLink(10)->SetStateForTest(KK_LinkState::Standby);
        iKk->FindLink(12)->SetStateForTest(KK_LinkState::Active);
        handed.clear();
        Run(16, FromTwin(54020));
        EXPECT_EQ(iProto->GetState(), 5);
        EXPECT_EQ(handed, c.handed);
        // The data update goes out once per release, also in the cases where no link is handed
        // over.
        EXPECT_EQ(Sent().releases, 1u);
    }
}

TEST_F(KkProtoPair, TheSuccessorIsChosenByItsLinkAndTheBusInstance)
{
    ASSERT_NO_FATAL_FAILURE(StartPair(13));
    struct Case
    {
        const char* what;
        uint32_t mode;
        uint32_t bus;
        // A connected successor gets the token from this station; with a standby link the twin is
        // the one who can reach it, and the choice is left to the twin. In the single instance
        // there is no twin, so the station sends even over a lost link.
        KK_LinkState link; // of node 9, the next one after the own node
        uint16_t from;     // 20 on 54033, 18 on 54030
        uint16_t state;
        // 1 when this station hands the token over itself, 2 when that is left to the twin.
        uint8_t handing;
        // Bus 1 waits in 16 without a word, while bus 2 sends 54068 and waits in 22. The two fit
        // together: a station waiting in 16 that receives 54068 adopts the token state and sends
        // the start-up frame. From state 18 the second cycle is announced with 54033 in addition.
        std::vector<uint32_t> twin;
    };
    const Case cases[] = {
        {"successor connected", 1, 1, KK_LinkState::Active, 20, 19, 1, {}},
        {"successor connected, second cycle", 1, 1, KK_LinkState::Active, 18, 19, 1, {54033}},
        {"successor not connected, bus 1", 1, 1, KK_LinkState::Standby, 20, 16, 2, {}},
        {"successor not connected, bus 2", 1, 2, KK_LinkState::Standby, 20, 22, 2, {54068}},
        {"single instance", 2, 1, KK_LinkState::StandbyLost, 20, 19, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mode(c.mode, c.bus);
        iKk->FindLink(9)->SetStateForTest(c.link);
        iProto->SetCurrentForTest(Token(6, 2, 9));
        const size_t startups = Seen(KK_ProtoFrame::Startup);
        // Both ways lead into state 15, where the choice is made and its result moves the machine
        // on within the same call, so 15 itself is not seen here.
        Run(c.from, Sys::AllocMsg(sizeof(OseBaseMessage), c.from == 20 ? 54033 : 54030));
        EXPECT_EQ(iProto->GetState(), c.state);
        EXPECT_EQ(iProto->GetHanding(), c.handing);
        EXPECT_EQ(Sent().twin, c.twin);
        // The start-up frame goes out only when the successor was chosen here.
        EXPECT_EQ(Seen(KK_ProtoFrame::Startup) - startups, c.state == 19 ? 1u : 0u);
    }
}

TEST_F(KkProtoPair, TheTwinsSignalsDriveTheMachineAsLocalOnesDo)
{
    ASSERT_NO_FATAL_FAILURE(StartPair(14));
    // A successor left to the twin (16 on bus 1, 22 on bus 2: node 9's link
    // is the standby one), then the twin's signal.
    struct Case
    {
        uint32_t bus;
        uint16_t pending;
        uint32_t signal;
        uint16_t state;
        bool startup; // a start-up frame to node 9
        // Tells whose record goes out. With an adopted one the start-up frame carries the twin's
        // generation; otherwise it still has the 6 that this station held.
        bool adopted; // the twin's record and last sender taken
    };
    const Case cases[] = {
        {1, 16, 54023, 19, true, true}, // the twin's successor: this station sends
        {1, 16, 54068, 19, true, true},
        {1, 16, 54005, 23, true, false}, // a successor from the own node
        {1, 16, 54020, 5, false, false}, // the twin handed the token over
        {2, 22, 54023, 19, true, true},
        {2, 22, 54005, 23, true, false},
        {2, 22, 54020, 5, false, false},
    };
    // Counts up for each signal so that the twin's record can be told from the own one with
    // generation 6 and from those of the cases before.
    uint32_t generation = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pending) + ": " + std::to_string(c.signal));
        Mode(1, c.bus);
        iKk->FindLink(9)->SetStateForTest(KK_LinkState::Standby);
        iProto->SetCurrentForTest(Token(6, 2, 9));
        // The pending state is reached by the choice itself and not set by hand, so that what the
        // choice stores beside the state is there when the twin answers.
        Run(20, Sys::AllocMsg(sizeof(OseBaseMessage), 54033));
        ASSERT_EQ(iProto->GetState(), c.pending);
        Sent();
        const size_t startups = Seen(KK_ProtoFrame::Startup);
        Run(c.pending, FromTwin(c.signal, Token(++generation, 4, 9), 12));
        EXPECT_EQ(iProto->GetState(), c.state);
        EXPECT_EQ(Seen(KK_ProtoFrame::Startup) - startups, c.startup ? 1u : 0u);
        if (c.startup) {
            // The frame can be read here because Seen, just above, has waited for it to arrive.
            EXPECT_EQ(LastStartup().generation, c.adopted ? generation : 6u);
        }
        if (c.adopted) {
            EXPECT_EQ(iProto->GetLastSender(), 12u);
        }
        // The machine goes to 5 when the twin has handed the token over. For this station that is
        // the end of the hold, and so the release is sent.
        EXPECT_EQ(Sent().releases, c.state == 5 ? 1u : 0u);
    }

    // While waiting: the twin took the token, or delivers one; its
    // delivery coming round starts the hold here. The links are stopped,
    // so that the hold waits for their turns.
    iKk->FindLink(9)->SetStateForTest(KK_LinkState::Stopped);
    struct Waiting
    {
        uint16_t from;
        uint32_t signal;
        uint16_t state;
    };
    for (const Waiting& w : {Waiting{5, 54024, 17}, Waiting{5, 54027, 3}, Waiting{3, 54003, 17}}) {
        SCOPED_TRACE(std::to_string(w.from) + ": " + std::to_string(w.signal));
        iProto->SetCurrentForTest(Token(6, 2, 9));
        // The active flag is cleared before each event, so the 1 found afterwards shows that the
        // twin's token state makes this station a part of the active set.
        iProto->SetFlagsForTest(0, 0);
        Run(w.from, FromTwin(w.signal, Token(++generation, 4, 9), 12));
        EXPECT_EQ(iProto->GetState(), w.state);
        EXPECT_EQ(iProto->GetCurrent().generation, generation);
        EXPECT_EQ(iProto->GetLastSender(), 12u);
        EXPECT_EQ(iProto->GetActive(), 1);
        Sent();
    }
}

TEST_F(KkProtoPair, AnAbortedDeliveryIsPendingUntilTheStateSettlesIt)
{
    ASSERT_NO_FATAL_FAILURE(StartPair(15));
    // AbortDeliver tells the twin 54067, AbortAsync sends it the token
    // state 54066, AbortDeliverQuiet nothing; then 54035 runs in the state.
    struct Case
    {
        uint16_t from;
        uint32_t signal;
        // The state after the pending abort has been settled as well. States 15, 17, 19 and 23
        // discard 54035 and stay; 20 and 22 look for a successor from the own node, which sends a
        // start-up frame; 16 and 21 release the token.
        uint16_t state;
        std::vector<uint32_t> twin;
        bool startup;
        bool release;
    };
    const Case cases[] = {
        {17, 54023, 17, {54067}, false, false},
        {17, 54064, 17, {54066}, false, false},
        {17, 54067, 17, {}, false, false},
        {15, 54066, 15, {54067}, false, false},
        {19, 54033, 19, {54067}, false, false},
        {20, 54066, 19, {54067}, true, false},  // successor from the own node
        {22, 54061, 23, {54066}, true, false},
        {21, 54032, 5, {54066}, false, true},   // released
        {16, 54033, 5, {54067}, false, true},
        {23, 54065, 23, {54066}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + ": " + std::to_string(c.signal));
        // The record is put back for each case, because a hand-off or a release in the case before
        // may have changed it.
        iProto->SetCurrentForTest(Token(6, 2, 9));
        const size_t startups = Seen(KK_ProtoFrame::Startup);
        Run(c.from, FromTwin(c.signal));
        EXPECT_EQ(iProto->GetState(), c.state);
        // The abort leaves a start pending, and the release is what clears it. In the cases that
        // stay or search on it is still set.
        EXPECT_EQ(iProto->GetStartPending(), c.release ? 0 : 1);
        const Out out = Sent();
        EXPECT_EQ(out.twin, c.twin);
        EXPECT_EQ(out.releases, c.release ? 1u : 0u);
        EXPECT_EQ(Seen(KK_ProtoFrame::Startup) - startups, c.startup ? 1u : 0u);
    }

    // A delivery while holding takes the new record and tells the twin.
    KK_Deliver deliver;
    // The elapsed time of 30 and the miss count of 4 are there to be dropped: the record held
    // afterwards has both at 0 and its sequence counted up from 0 to 1. The twin gets the new
    // token state at once, so both halves hold the same record.
    deliver.record = Token(8, 0, kOwn, 30, 4);
    deliver.lastSender = 9;
    Run(17, KK_Encode(deliver).release());
    EXPECT_EQ(iProto->GetState(), 17);
    EXPECT_TRUE(iProto->GetCurrent().SameWords(Token(8, 1, kOwn)));
    EXPECT_EQ(iProto->GetLastSender(), 9u);
    EXPECT_EQ(Sent().twin, std::vector<uint32_t>{54024});
}

TEST_F(KkProtoPair, TheAnswersOfAResearchRound)
{
    ASSERT_NO_FATAL_FAILURE(StartPair(16));
    // Start candidates 11 and 13 (mask 4); 9 and 10 are none.
    ASSERT_TRUE(Add(Link(11, 3, 12, iPair->PeerAddress().address)));
    ASSERT_TRUE(Add(Link(13, 3, 12, iPair->PeerAddress().address)));
    static std::vector<uint32_t> lost;
    KK_KovaLink::SetTriggerSpy([](const KK_KovaLink& link, uint32_t signal) {
        if (signal == KK_Sig::PeerLost)
            lost.push_back(link.GetNodeId());
    });
    struct Case
    {
        const char* what;
        uint32_t answer; // of node `from` (0: its answer time-out)
        uint32_t from;
        uint16_t state;
        size_t requests;   // 51020 after the first one
        // 1 is the first round with nothing known yet and 3 a round in which a node has answered
        // that it is not active. A node's silence does not change it.
        uint8_t research;  // research mode
        std::vector<uint32_t> twin;
        std::vector<uint32_t> lost;
        size_t partnerGone; // reports 54009
    };
    const Case cases[] = {
        {"active: a primary answers", KK_ProtoFrame::StartActive, 11, 5, 0, 1, {54050, 54063}, {}, 1},
        {"not started: a running ring", KK_ProtoFrame::StartNotStarted, 11, 7, 1, 3, {}, {}, 0},
        {"started: a slave", KK_ProtoFrame::StartStarted, 11, 7, 1, 3, {}, {}, 0},
        {"an answer of a node not asked", KK_ProtoFrame::StartActive, 13, 7, 0, 1, {}, {}, 0},
        {"silence: the node is lost", 0, 11, 7, 1, 1, {}, {11}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        iProto->SetCurrentForTest(Token(6, 2, 9));
        iProto->SetFlagsForTest(0, 0);
        // The second timer: 5 -> 6 -> 7, the first request to node 11.
        const size_t before = Seen(KK_ProtoFrame::StartRequest);
        // The expiry of the second timer takes the machine over 6 to 7 in one call: it tells the
        // twin 54065, starts the round and sends the first request.
        Run(5, Sys::AllocMsg(sizeof(OseBaseMessage), 54052));
        ASSERT_EQ(iProto->GetState(), 7);
        ASSERT_EQ(Seen(KK_ProtoFrame::StartRequest), before + 1);
        EXPECT_EQ(Sent().twin, std::vector<uint32_t>{54065});
        // The event list covers the whole test, so the reports are compared as a difference, and
        // the list of lost nodes is cleared to leave out what the start of the round did.
        const size_t reports = Events(54009).size();
        lost.clear();
        OseBaseMessage* answer = c.answer != 0 ? Request(c.answer, c.from)
                                               : Sys::AllocMsg(sizeof(OseBaseMessage), 54051);
        // The silence of a node is played by its answer time-out. It marks node 11 as lost and
        // still goes on to 13, whereas an active answer ends the round at once: the twin learns it
        // by 54050 and 54063, and the machine goes back to waiting.
        iProto->Trigger(c.answer != 0 ? c.answer : 54051, &answer);
        EXPECT_EQ(iProto->GetState(), c.state);
        EXPECT_EQ(Seen(KK_ProtoFrame::StartRequest), before + 1 + c.requests);
        EXPECT_EQ(iProto->GetResearchMode(), c.research);
        EXPECT_EQ(Sent().twin, c.twin);
        EXPECT_EQ(lost, c.lost);
        EXPECT_EQ(Events(54009).size() - reports, c.partnerGone);
        if (c.state == 5) {
            // An active primary was found, so the record held so far is worth nothing: addressee
            // and last sender are cleared, and a token from that ring can be taken as a new one.
            EXPECT_EQ(iProto->GetCurrent().addressee, KK_TokenRecord::kNoAddressee);
            EXPECT_EQ(iProto->GetLastSender(), KK_TokenRecord::kNoAddressee);
        }
        if (c.research == 3) {
            // Node 13 answers as well: the cursor is at its end and the
            // round starts again as a later one.
            OseBaseMessage* last = Request(KK_ProtoFrame::StartStarted, 13);
            iProto->Trigger(KK_ProtoFrame::StartStarted, &last);
            EXPECT_EQ(iProto->GetState(), 7);
            // The requests so far went to 11 and 13. The answer of 13 ends the round, the mode
            // changes from 3 to 2, and the third request asks node 11 again; the state stays 7
            // throughout.
            EXPECT_EQ(iProto->GetResearchMode(), 2);
            EXPECT_EQ(Seen(KK_ProtoFrame::StartRequest), before + 3);
        }
        // The machine is left in a research round by most cases. It is put back to 5, where the
        // next case begins, and the queue is emptied so that its twin signals start from nothing.
        iProto->SetStateForTest(5);
        Sent();
    }
}

} // namespace
