// The primary side's eight state tables. A row whose next state is its own
// state keeps the state; a signal without a row is dropped. Beyond the
// rows of the design, Primary answers the secondary's alive frames (51035,
// as PrimaryDeferred does), and Searching, Primary and the deferred states
// stop on a hot delete order (50007) as Off, Ready and the probe states do
// (notes 1 and 2).
#include "KK_Primary.h"

using P = KK_Primary;
using Row = TOF_Transition<KK_Primary>;

struct KK_PrimaryStates
{
    static const TOF_State<P> kS[P::STATES];

    static constexpr Row kOff[] = {
        {50004, &kS[P::Ready], &P::Discard},
        {50007, &kS[P::Off], &P::Stop},
        {52002, &kS[P::Off], &P::Discard},
        {52005, &kS[P::Off], &P::Discard},
        {52008, &kS[P::Off], &P::Discard},
        {52009, &kS[P::Off], &P::Discard},
        {51023, &kS[P::Off], &P::Discard},
        {51031, &kS[P::Off], &P::Discard},
        {51035, &kS[P::Off], &P::Discard},
    };
    static constexpr Row kReady[] = {
        {52001, &kS[P::Searching], &P::StartWithSearch},
        {52021, &kS[P::Primary], &P::StartWithoutSearch},
        {52002, &kS[P::Primary], &P::JoinTwin},
        {52027, &kS[P::Off], &P::Discard},
        {50005, &kS[P::Off], &P::Discard},
        {50007, &kS[P::Off], &P::Stop},
        {52005, &kS[P::Ready], &P::Unexpected},
        {52009, &kS[P::Ready], &P::Unexpected},
        {52008, &kS[P::Ready], &P::Discard},
        {51035, &kS[P::Ready], &P::UnexpectedAlive},
    };
    static constexpr Row kSearching[] = {
        {52010, &kS[P::Primary], &P::AnnounceSecondary},
        {52024, &kS[P::Primary], &P::Discard},
        {52011, &kS[P::Primary], &P::RedDoSearch},
        {52005, &kS[P::Primary], &P::TakeSecondaryFromTwin},
        {52013, &kS[P::SearchingDeferred], &P::Discard},
        {51030, &kS[P::ProbeSearching], &P::TokenPassed},
        {52009, &kS[P::Searching], &P::CandidateTimeout},
        {52012, &kS[P::Searching], &P::ResearchRound},
        {51023, &kS[P::Searching], &P::SecondaryFound},
        {52002, &kS[P::Searching], &P::AdoptTwinGeneration},
        {52014, &kS[P::Searching], &P::Discard},
        {52027, &kS[P::Off], &P::Stop},
        {50007, &kS[P::Off], &P::Stop},
    };
    static constexpr Row kPrimary[] = {
        {52014, &kS[P::Searching], &P::SecondStartSearch},
        {52025, &kS[P::Searching], &P::TwinSearch},
        {52015, &kS[P::Searching], &P::SupervisionTimeout},
        {52013, &kS[P::PrimaryDeferred], &P::Discard},
        {51030, &kS[P::ProbePrimary], &P::TokenPassed},
        {50000, &kS[P::Primary], &P::StopAndHunt},
        {52029, &kS[P::Primary], &P::Restart},
        {52012, &kS[P::Primary], &P::ResearchRound},
        {52002, &kS[P::Primary], &P::AdoptTwinGeneration},
        {52005, &kS[P::Primary], &P::TwinSecondary},
        {52028, &kS[P::Primary], &P::ForgetSecondary},
        {51035, &kS[P::Primary], &P::AnswerAlive},
        {52027, &kS[P::Off], &P::Stop},
        {50007, &kS[P::Off], &P::Stop},
    };
    static constexpr Row kSearchingDeferred[] = {
        {50000, &kS[P::Searching], &P::StopAndHuntSearching},
        {52002, &kS[P::Searching], &P::AdoptTwinGeneration},
        {52010, &kS[P::PrimaryDeferred], &P::AnnounceSecondary},
        {52024, &kS[P::PrimaryDeferred], &P::Discard},
        {52011, &kS[P::PrimaryDeferred], &P::RedDoSearch},
        {52005, &kS[P::PrimaryDeferred], &P::TakeSecondaryFromTwin},
        {52009, &kS[P::SearchingDeferred], &P::CandidateTimeout},
        {51023, &kS[P::SearchingDeferred], &P::SecondaryFound},
        {52014, &kS[P::SearchingDeferred], &P::Discard},
        {52028, &kS[P::Primary], &P::ForgetSecondary},
        {52019, &kS[P::Ready], &P::Stop},
        {52027, &kS[P::Off], &P::Stop},
        {50007, &kS[P::Off], &P::Stop},
    };
    static constexpr Row kPrimaryDeferred[] = {
        {50000, &kS[P::Primary], &P::StopAndHuntDeferred},
        {52002, &kS[P::Primary], &P::AdoptTwinGeneration},
        {52028, &kS[P::Primary], &P::ForgetSecondary},
        {52014, &kS[P::SearchingDeferred], &P::SecondStartSearch},
        {52015, &kS[P::SearchingDeferred], &P::SupervisionTimeout},
        {52029, &kS[P::PrimaryDeferred], &P::Restart},
        {52005, &kS[P::PrimaryDeferred], &P::TwinSecondary},
        {51035, &kS[P::PrimaryDeferred], &P::AnswerAlive},
        {50001, &kS[P::PrimaryDeferred], &P::RunByMode},
        {52019, &kS[P::Ready], &P::Stop},
        {52022, &kS[P::Ready], &P::GiveUp},
        {52023, &kS[P::Ready], &P::GiveUp},
        {52027, &kS[P::Off], &P::Stop},
        {50005, &kS[P::Off], &P::Stop},
        {50007, &kS[P::Off], &P::Stop},
    };
    static constexpr Row kProbeSearching[] = {
        {52017, &kS[P::Searching], &P::TokenConfirmed},
        {52016, &kS[P::Searching], &P::Discard},
        {52002, &kS[P::ProbeSearching], &P::AdoptTwinGeneration},
        {52005, &kS[P::ProbeSearching], &P::TwinSecondary},
        {52028, &kS[P::Primary], &P::ForgetSecondary},
        {50001, &kS[P::ProbeSearching], &P::RunByMode},
        {51035, &kS[P::ProbeSearching], &P::AnswerAlive},
        {51031, &kS[P::ProbeSearching], &P::RingProbe},
        {52019, &kS[P::Ready], &P::Stop},
        {52022, &kS[P::Ready], &P::GiveUp},
        {52023, &kS[P::Ready], &P::GiveUp},
        {52027, &kS[P::Off], &P::Stop},
        {50005, &kS[P::Off], &P::Stop},
        {50007, &kS[P::Off], &P::Stop},
    };
    static constexpr Row kProbePrimary[] = {
        {52017, &kS[P::Primary], &P::TokenConfirmed},
        {52016, &kS[P::Primary], &P::Discard},
        {52002, &kS[P::ProbePrimary], &P::AdoptTwinGeneration},
        {52005, &kS[P::ProbePrimary], &P::TwinSecondary},
        {52028, &kS[P::Primary], &P::ForgetSecondary},
        {50001, &kS[P::ProbePrimary], &P::RunByMode},
        {51035, &kS[P::ProbePrimary], &P::AnswerAlive},
        {51031, &kS[P::ProbePrimary], &P::RingProbe},
        {52019, &kS[P::Ready], &P::Stop},
        {52022, &kS[P::Ready], &P::GiveUp},
        {52023, &kS[P::Ready], &P::GiveUp},
        {52027, &kS[P::Off], &P::Stop},
        {50005, &kS[P::Off], &P::Stop},
        {50007, &kS[P::Off], &P::Stop},
    };
};

constexpr TOF_State<P> KK_PrimaryStates::kS[P::STATES] = {
    TOF_State<P>(KK_PrimaryStates::kOff, P::Off),
    TOF_State<P>(KK_PrimaryStates::kReady, P::Ready),
    TOF_State<P>(KK_PrimaryStates::kSearching, P::Searching),
    TOF_State<P>(KK_PrimaryStates::kPrimary, P::Primary),
    TOF_State<P>(KK_PrimaryStates::kSearchingDeferred, P::SearchingDeferred),
    TOF_State<P>(KK_PrimaryStates::kPrimaryDeferred, P::PrimaryDeferred),
    TOF_State<P>(KK_PrimaryStates::kProbeSearching, P::ProbeSearching),
    TOF_State<P>(KK_PrimaryStates::kProbePrimary, P::ProbePrimary),
};

const TOF_State<KK_Primary>* KK_Primary::StateTable(uint16_t number)
{
    return number < STATES ? &KK_PrimaryStates::kS[number] : nullptr;
}

// Notes
// 1. Without the 51035 row in Primary no alive frame of the steady state is
//    acknowledged: every secondary would declare its working primary lost
//    about 170 ms after it began to serve and take over, and the ring would
//    have two primaries.
// 2. Without the 50007 row in the running states a hot delete order that
//    reaches the primary there is dropped: the link is never deleted and
//    the programming side never answered. Stop passes the order on to the
//    protocol (through the secondary side), and the 50004 the control task
//    sends after the deletion brings the primary back to Ready.
