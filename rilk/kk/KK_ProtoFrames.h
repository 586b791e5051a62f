// The token-passing protocol's bytes: the token record, the protocol frames
// a station exchanges with the ring (one encode/decode pair per frame body,
// behind the 36-byte MsgHead, big-endian, for the controller simulator as
// well), the signals the protocol exchanges with the protocol of the twin
// instance and with the primary task (host order), and the smallest block
// the routing takes of each frame type.
//
// Frames (offsets count from the start of the block, as MsgHead does):
//   51001 start-up / 51002 token echo / 51030 token pass / 51031 ring
//         probe (56): 36 token record (generation, sequence, addressee,
//         elapsed, missCount)
//   51010 alive request / 51011 alive answer / 58005 diagnosis answer
//         (40): 36 u16 value (1 in a request, the request's value in an
//         answer, 7 in 58005); 38 u16 active flag (0 in a request)
//   51012 ident request, 51020 start request, 51021 / 51022 / 51024 start
//         answers, 58010 diagnosis request (36): the head alone
//
// Signals (host order; the twin signals' words 16-27 belong to the twin
// link, which writes the process id at 16 and its command at 24):
//   twin token state (58): 24 u16 1; 26 u16 58; 28 token record; 52 last
//         sender; 56 active flag; 57 toggle
//   twin short form (28): 24 u16 1; 26 u16 28
//   54050 with a node (32): the short form, 28 node id
//   54025 delivery (40): 16 token record; 36 last sender
//   52001 / 52021 to the primary task (16): the head alone
//   the pair's twin notes (the twin link's words as above): 52002 (36):
//         28 generation, 32 last sender; 52005 / 53006 / 53008 (32): 28
//         node id (and the secondary side's own 53001 in the same form);
//         52008, 52022, 52025, 53000, 53007, 53009 (28): nothing more
//
// The redundant pair's frames 51023, 51033, 51035, 51036 and 51037 are the
// head alone (36), like the start answers.
#ifndef KK_PROTO_FRAMES_H
#define KK_PROTO_FRAMES_H

#include <cstddef>
#include <cstdint>

#include "KK_Frames.h"
#include "KOE_MsgCodec.h"

namespace KK_ProtoFrame {
constexpr uint32_t Startup = 51001;
constexpr uint32_t TokenEcho = 51002;
constexpr uint32_t AliveRequest = 51010;
constexpr uint32_t AliveAnswer = 51011;
constexpr uint32_t IdentRequest = 51012;
constexpr uint32_t StartRequest = 51020;
constexpr uint32_t StartActive = 51021;
constexpr uint32_t StartNotStarted = 51022;
constexpr uint32_t StartStarted = 51024;
constexpr uint32_t TokenPass = 51030;
constexpr uint32_t RingProbe = 51031;
constexpr uint32_t DiagAnswer = 58005;
constexpr uint32_t DiagRequest = 58010;
// The protocol port of a controller.
constexpr uint16_t ControllerPort = 6005;
// The value of a diagnosis answer.
constexpr uint16_t DiagValue = 7;
// The redundant pair's frames and ports: the primary side listens on 6005,
// the secondary side on 6012.
constexpr uint32_t PairOffer = 51023;
constexpr uint32_t PairAliveAck = 51033;
constexpr uint32_t PairAlive = 51035;
constexpr uint32_t PairRequest = 51036;
constexpr uint32_t PairRefusal = 51037;
constexpr uint16_t PrimaryPort = 6005;
constexpr uint16_t SecondaryPort = 6012;
constexpr uint32_t TokenFrameSize = 56;
constexpr uint32_t WordFrameSize = 40;
constexpr uint32_t HeadFrameSize = 36;
} // namespace KK_ProtoFrame

// The token record: five words, big-endian in frames, host order in memory
// and in signals, and the receive time kept beside it (milliseconds of the
// timers' clock).
struct KK_TokenRecord
{
    static constexpr uint32_t kNoAddressee = 0xFFFFFFFFu;
    // The five words take 20 bytes; a frame carries them from byte 36.
    static constexpr uint32_t kImageSize = 20;
    static constexpr uint32_t kFrameOffset = 36;

    uint32_t generation = 0;
    uint32_t sequence = 0;
    uint32_t addressee = kNoAddressee;
    uint32_t elapsed = 0;
    uint32_t missCount = 0;
    uint32_t receiveTime = 0;

    // The copy of a record with its receive time (six words).
    void CopyWithTime(const KK_TokenRecord& other) { *this = other; }
    // Words 0, 0, 0xFFFFFFFF, 0, 0 and the receive time `now`.
    void Reset(uint32_t now)
    {
        *this = KK_TokenRecord{};
        receiveTime = now;
    }
    void SetReceiveTime(uint32_t now) { receiveTime = now; }

    // The newer test: true when this record (the current one) is newer than
    // `received`, which is then refused. The generations are compared
    // first, then the sequences, each as a distance modulo 2^32 (a
    // distance below 0x7FFFFFFF counts as behind). Equal records are not
    // newer.
    bool IsNewerThan(const KK_TokenRecord& received) const;
    // The five words, and whether they are equal (the receive time aside).
    bool SameWords(const KK_TokenRecord& other) const;

    // The 20-byte image, big-endian (frames) or host order (signals); the
    // receive time stays out. A reader refuses (false) a short image and
    // leaves the record as it was.
    void WriteImage(Sys_WriteCursor& out, bool bigEndian) const;
    bool ReadImage(Sys_ReadCursor& in, bool bigEndian);
};

// 51001, 51002, 51030, 51031.
struct KK_TokenFrame
{
    uint32_t type = KK_ProtoFrame::Startup;
    KK_TokenRecord record; // its receive time does not travel
};

// 51010, 51011, 58005.
struct KK_WordFrame
{
    uint32_t type = KK_ProtoFrame::AliveRequest;
    uint16_t value = 0;
    uint16_t active = 0;
};

// 51012, 51020, 51021, 51022, 51024, 58010 and the pair's frames.
struct KK_HeadFrame
{
    uint32_t type = KK_ProtoFrame::StartRequest;
};

// The encoders refuse (null) a type outside their set; the decoders answer
// Inconsistent for one, Short for a block below the frame's size.
WB_MsgPtr KK_Encode(const KK_Route& route, const KK_TokenFrame& frame);
WB_MsgPtr KK_Encode(const KK_Route& route, const KK_WordFrame& frame);
WB_MsgPtr KK_Encode(const KK_Route& route, const KK_HeadFrame& frame);
KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_TokenFrame& frame);
KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_WordFrame& frame);
KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_HeadFrame& frame);

// The smallest block the routing takes of a frame type: the head and the
// fixed part of its body (56 for 51001, 51002, 51030, 51031 and 51041; 52
// for 51043 and 51046; 48 for 51047 and 51048; 44 for 51042; 40 for 51010,
// 51011, 51040, 51044 and 51045; 36 for every other type).
uint32_t KK_FrameFixedSize(uint32_t type);

namespace KK_TwinSignal {
constexpr uint32_t StateSize = 58;
constexpr uint32_t ShortSize = 28;
constexpr uint32_t NodeSize = 32;
constexpr uint32_t DeliverSize = 40;
constexpr uint32_t Deliver = 54025;
constexpr uint32_t WithNode = 54050;
constexpr uint32_t PrimaryStart = 52001;
constexpr uint32_t PrimaryStartTwo = 52021;
// The smallest block of a signal the twin's protocol sends: 58 for the
// signals that exist only as a token state, 28 for the others (a 54003
// between 28 and 58 bytes is a short form, a 54050 below 32 one without a
// node); 0 for a signal that is no twin signal.
uint32_t MinSize(uint32_t signal);
} // namespace KK_TwinSignal

// A twin token state (54003, 54023, 54024, 54026, 54027, 54063, 54065,
// 54066, 54068).
struct KK_TwinState
{
    uint32_t signal = 54024;
    KK_TokenRecord record;
    uint32_t lastSender = KK_TokenRecord::kNoAddressee;
    uint8_t active = 0;
    uint8_t toggle = 0;
};

// A twin short signal, or 54050 with the node it names (`withNode`).
struct KK_TwinShort
{
    uint32_t signal = 54003;
    bool withNode = false;
    uint32_t nodeId = 0;
};

// 54025 from the primary task.
struct KK_Deliver
{
    KK_TokenRecord record;
    uint32_t lastSender = KK_TokenRecord::kNoAddressee;
};

WB_MsgPtr KK_Encode(const KK_TwinState& signal);
WB_MsgPtr KK_Encode(const KK_TwinShort& signal);
WB_MsgPtr KK_Encode(const KK_Deliver& signal);
// 52001 or 52021, the head alone.
WB_MsgPtr KK_EncodePrimaryStart(uint32_t signal);
// Short for a block whose messageLength is below the layout or beyond
// `size`. A KK_TwinShort block of 32 bytes or more carries its node
// (withNode) when it is a 54050.
KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_TwinState& signal);
KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_TwinShort& signal);
KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_Deliver& signal);

// A twin note of the redundant pair (52002, 52005, 52008, 52022, 52025,
// 53000, 53006, 53007, 53008, 53009): up to two words from byte 28.
struct KK_PairNote
{
    uint32_t signal = 52008;
    uint32_t first = 0;  // 52002 generation; 52005 secondary; 53008 primary
    uint32_t second = 0; // 52002 last sender
};

namespace KK_PairNoteSize {
// The size of a note of that signal (0: no pair note).
uint32_t Of(uint32_t signal);
} // namespace KK_PairNoteSize

// The encoder refuses (null) a signal that is no pair note; the decoder
// answers Short for a block below the note's size (or its messageLength
// beyond `size`), Inconsistent for another signal.
WB_MsgPtr KK_Encode(const KK_PairNote& note);
KOE_Decode KK_Decode(const uint8_t* block, size_t size, KK_PairNote& note);

#endif
