// The secondary side's nine state tables: every state but Off begins with
// the rows they share (the primary lost or without an address, the stop,
// the twin's watch order, a refusal, the hot delete order), then its own
// rows. A row whose next state is its own state keeps the state; a signal
// without a row is dropped.
#include "KK_Secondary.h"

using Sec = KK_Secondary;
using Row = TOF_Transition<KK_Secondary>;

// Each row gives a signal, the next state and the action. The state itself counts unanswered alive
// frames: Serving waits out the interval, Alive1 to Alive3 wait for the answer to the first to
// third frame, and an accepted answer returns to Serving. Watching holds a primary without timing
// it, and the two WatchAlive states are a shorter check of two frames.
struct KK_SecondaryStates
{
    // Declared ahead of the rows, which hold addresses into it, and defined below the struct,
    // because its entries refer back to the row arrays.
    static const TOF_State<Sec> kS[Sec::STATES];

    // A primary's request, a twin's note or a late timer signal has no row here, so nothing is
    // served before 50004.
    static constexpr Row kOff[] = {
        {50004, &kS[Sec::Idle], &Sec::Discard},
        {50007, &kS[Sec::Off], &Sec::PassControl},
    };
    // 51036 keeps Idle because PrimaryAsks still has to check the sender; its 53001 then enters
    // Serving. A primary named by the twin leads to Watching, and no frame is sent for it yet.
    static constexpr Row kIdle[] = {
        {53009, &kS[Sec::Idle], &Sec::PrimaryLost},
        {53013, &kS[Sec::Off], &Sec::StopServing},
        {53000, &kS[Sec::Idle], &Sec::StopServing},
        {50005, &kS[Sec::Off], &Sec::StopServing},
        {53006, &kS[Sec::Watching], &Sec::AdoptPrimary},
        {51037, &kS[Sec::Idle], &Sec::Refused},
        {50007, &kS[Sec::Off], &Sec::PassControl},
        {51036, &kS[Sec::Idle], &Sec::PrimaryAsks},
        {53001, &kS[Sec::Serving], &Sec::Serve},
        {53008, &kS[Sec::Watching], &Sec::AdoptPrimary},
    };
    // No answer is awaited here, so 51033 has no row. 53008 is discarded and cannot replace the
    // primary being served, while 53006 does replace it.
    static constexpr Row kServing[] = {
        {53009, &kS[Sec::Idle], &Sec::PrimaryLost},
        {53013, &kS[Sec::Off], &Sec::StopServing},
        {53000, &kS[Sec::Idle], &Sec::StopServing},
        {50005, &kS[Sec::Off], &Sec::StopServing},
        {53006, &kS[Sec::Watching], &Sec::AdoptPrimary},
        {51037, &kS[Sec::Serving], &Sec::Refused},
        {50007, &kS[Sec::Off], &Sec::PassControl},
        {53002, &kS[Sec::Alive1], &Sec::SendAlive},
        {51036, &kS[Sec::Serving], &Sec::ReOffer},
        {53008, &kS[Sec::Serving], &Sec::Discard},
    };
    // 51033 keeps the state until Acknowledged has checked the sender; 53010 then leads to
    // Serving. A time-out sends the next frame and enters Alive2.
    static constexpr Row kAlive1[] = {
        {53009, &kS[Sec::Idle], &Sec::PrimaryLost},
        {53013, &kS[Sec::Off], &Sec::StopServing},
        {53000, &kS[Sec::Idle], &Sec::StopServing},
        {50005, &kS[Sec::Off], &Sec::StopServing},
        {53006, &kS[Sec::Watching], &Sec::AdoptPrimary},
        {51037, &kS[Sec::Alive1], &Sec::Refused},
        {50007, &kS[Sec::Off], &Sec::PassControl},
        {51033, &kS[Sec::Alive1], &Sec::Acknowledged},
        {53003, &kS[Sec::Alive2], &Sec::SendAlive},
        {53010, &kS[Sec::Serving], &Sec::Discard},
        {51036, &kS[Sec::Alive1], &Sec::ReOffer},
        {53008, &kS[Sec::Alive1], &Sec::Discard},
    };
    static constexpr Row kAlive2[] = {
        {53009, &kS[Sec::Idle], &Sec::PrimaryLost},
        {53013, &kS[Sec::Off], &Sec::StopServing},
        {53000, &kS[Sec::Idle], &Sec::StopServing},
        {50005, &kS[Sec::Off], &Sec::StopServing},
        {53006, &kS[Sec::Watching], &Sec::AdoptPrimary},
        {51037, &kS[Sec::Alive2], &Sec::Refused},
        {50007, &kS[Sec::Off], &Sec::PassControl},
        {51033, &kS[Sec::Alive2], &Sec::Acknowledged},
        {53003, &kS[Sec::Alive3], &Sec::SendAlive},
        {53010, &kS[Sec::Serving], &Sec::Discard},
        {51036, &kS[Sec::Alive2], &Sec::ReOffer},
        {53008, &kS[Sec::Alive2], &Sec::Discard},
    };
    // The time-out sends no further frame: ThirdTimeout raises 53005, which has its row only in
    // this table. With an interval of 120 ms and an answer limit of 50 ms, frames are due 120, 170
    // and 220 ms after the offer and the loss at 270 ms.
    static constexpr Row kAlive3[] = {
        {53009, &kS[Sec::Idle], &Sec::PrimaryLost},
        {53013, &kS[Sec::Off], &Sec::StopServing},
        {53000, &kS[Sec::Idle], &Sec::StopServing},
        {50005, &kS[Sec::Off], &Sec::StopServing},
        {53006, &kS[Sec::Watching], &Sec::AdoptPrimary},
        {51037, &kS[Sec::Alive3], &Sec::Refused},
        {50007, &kS[Sec::Off], &Sec::PassControl},
        {51033, &kS[Sec::Alive3], &Sec::Acknowledged},
        {53003, &kS[Sec::Alive3], &Sec::ThirdTimeout},
        {53010, &kS[Sec::Serving], &Sec::Discard},
        {51036, &kS[Sec::Alive3], &Sec::ReOffer},
        {53008, &kS[Sec::Alive3], &Sec::Discard},
        {53005, &kS[Sec::Idle], &Sec::PrimaryLost},
    };
    // AdoptPrimary left the timer stopped, so this state waits for a signal. 53011 starts the full
    // check at Alive1, 53007 the short one at WatchAlive1, both with a frame at once.
    static constexpr Row kWatching[] = {
        {53009, &kS[Sec::Idle], &Sec::PrimaryLost},
        {53013, &kS[Sec::Off], &Sec::StopServing},
        {53000, &kS[Sec::Idle], &Sec::StopServing},
        {50005, &kS[Sec::Off], &Sec::StopServing},
        {53006, &kS[Sec::Watching], &Sec::AdoptPrimary},
        {51037, &kS[Sec::Watching], &Sec::Refused},
        {50007, &kS[Sec::Off], &Sec::PassControl},
        {53011, &kS[Sec::Alive1], &Sec::SendAlive},
        {53007, &kS[Sec::WatchAlive1], &Sec::SendAlive},
        {50000, &kS[Sec::Watching], &Sec::WatchHunt},
        {51036, &kS[Sec::Watching], &Sec::ReOfferWatching},
        {53008, &kS[Sec::Watching], &Sec::Discard},
    };
    // An accepted answer leads to Serving, not back to Watching, so this side then goes on sending
    // alive frames at the interval.
    static constexpr Row kWatchAlive1[] = {
        {53009, &kS[Sec::Idle], &Sec::PrimaryLost},
        {53013, &kS[Sec::Off], &Sec::StopServing},
        {53000, &kS[Sec::Idle], &Sec::StopServing},
        {50005, &kS[Sec::Off], &Sec::StopServing},
        {53006, &kS[Sec::Watching], &Sec::AdoptPrimary},
        {51037, &kS[Sec::WatchAlive1], &Sec::Refused},
        {50007, &kS[Sec::Off], &Sec::PassControl},
        {51033, &kS[Sec::WatchAlive1], &Sec::Acknowledged},
        {53003, &kS[Sec::WatchAlive2], &Sec::SendAlive},
        {53010, &kS[Sec::Serving], &Sec::Discard},
        {51036, &kS[Sec::WatchAlive1], &Sec::ReOffer},
        {53008, &kS[Sec::WatchAlive1], &Sec::Discard},
    };
    // The second miss is final: 53003 runs PrimaryLost directly, without 53005. With an answer
    // limit of 50 ms the loss is due 100 ms after 53007.
    static constexpr Row kWatchAlive2[] = {
        {53009, &kS[Sec::Idle], &Sec::PrimaryLost},
        {53013, &kS[Sec::Off], &Sec::StopServing},
        {53000, &kS[Sec::Idle], &Sec::StopServing},
        {50005, &kS[Sec::Off], &Sec::StopServing},
        {53006, &kS[Sec::Watching], &Sec::AdoptPrimary},
        {51037, &kS[Sec::WatchAlive2], &Sec::Refused},
        {50007, &kS[Sec::Off], &Sec::PassControl},
        {51033, &kS[Sec::WatchAlive2], &Sec::Acknowledged},
        {53003, &kS[Sec::Idle], &Sec::PrimaryLost},
        {53010, &kS[Sec::Serving], &Sec::Discard},
        {51036, &kS[Sec::WatchAlive2], &Sec::ReOffer},
        {53008, &kS[Sec::WatchAlive2], &Sec::Discard},
    };
};

// The entries must stand in the order of the State enum, since the rows and StateTable index by
// state number: Alive1 is 3 and so the fourth entry.
constexpr TOF_State<Sec> KK_SecondaryStates::kS[Sec::STATES] = {
    TOF_State<Sec>(KK_SecondaryStates::kOff, Sec::Off),
    TOF_State<Sec>(KK_SecondaryStates::kIdle, Sec::Idle),
    TOF_State<Sec>(KK_SecondaryStates::kServing, Sec::Serving),
    TOF_State<Sec>(KK_SecondaryStates::kAlive1, Sec::Alive1),
    TOF_State<Sec>(KK_SecondaryStates::kAlive2, Sec::Alive2),
    TOF_State<Sec>(KK_SecondaryStates::kAlive3, Sec::Alive3),
    TOF_State<Sec>(KK_SecondaryStates::kWatching, Sec::Watching),
    TOF_State<Sec>(KK_SecondaryStates::kWatchAlive1, Sec::WatchAlive1),
    TOF_State<Sec>(KK_SecondaryStates::kWatchAlive2, Sec::WatchAlive2),
};

// A number of 9 or more gives null, which a caller must check before use.
const TOF_State<KK_Secondary>* KK_Secondary::StateTable(uint16_t number)
{
    return number < STATES ? &KK_SecondaryStates::kS[number] : nullptr;
}
