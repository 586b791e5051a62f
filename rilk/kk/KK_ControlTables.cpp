// The control machine's 13 state tables. Each state lists its own rows
// first, then the rows every state shares (COMMON_ROWS), which keep the
// state except 50006, which goes back to Unconfigured from anywhere. A
// signal without a row is freed.
#include "KK_ControlTask.h"

using T = KK_ControlTask;
using Row = TOF_Transition<KK_ControlTask>;

// The rows of every state `s`.
#define COMMON_ROWS(s)                                                                             \
    {50019, &kS[s], &T::TwinFound}, {50020, &kS[s], &T::TwinFound},                                \
        {50021, &kS[s], &T::TwinFound}, {50022, &kS[s], &T::TwinFound},                            \
        {50023, &kS[s], &T::TwinAnswered}, {50024, &kS[s], &T::TwinReports},                       \
        {50030, &kS[s], &T::UploadStart}, {50031, &kS[s], &T::UploadNext},                         \
        {50032, &kS[s], &T::BudgetReset}, {50033, &kS[s], &T::StoreRequest},                       \
        {50034, &kS[s], &T::StoreRetry}, {50039, &kS[s], &T::StoreBoundPassed},                    \
        {50003, &kS[s], &T::Free}, {50038, &kS[s], &T::Free},                                      \
        {51000, &kS[s], &T::Record}, {51001, &kS[s], &T::Record}, {51002, &kS[s], &T::Record},     \
        {51003, &kS[s], &T::Record}, {51004, &kS[s], &T::Record}, {51005, &kS[s], &T::Record},     \
        {51006, &kS[s], &T::Record}, {51007, &kS[s], &T::Record}, {51008, &kS[s], &T::Record},     \
        {51009, &kS[s], &T::Record}, {50006, &kS[T::UNCONFIGURED], &T::Reset}

// Rows and states point at each other: a row holds the address of its target in kS, and each kS
// entry holds its row table. Actions such as EnterMode read the mode from GetState(), so the
// tables count on the target being current before the action runs. An action may also trigger the
// next signal itself, so one message can pass through several states.
struct KK_ControlStates
{
    // Declared ahead of the rows, which need only the addresses of its elements.
    static const TOF_State<T> kS[T::STATES];

    // 50018 stays here: StartUp reads the stored image, and the hunt waits for 50004. The own
    // 51004 and 51007 rows equal the shared ones, so it makes no difference which is found first.
    static constexpr Row kUnconfigured[] = {
        {50018, &kS[T::UNCONFIGURED], &T::StartUp},
        {50004, &kS[T::STARTING], &T::StartHunt},
        // Applied here while unconfigured (the Record action looks at the state).
        {51004, &kS[T::UNCONFIGURED], &T::Record},
        {51007, &kS[T::UNCONFIGURED], &T::Record},
        COMMON_ROWS(T::UNCONFIGURED),
    };
    // Passed through within one call: StartHunt triggers 50037 at once, and no other state has a
    // row for it.
    static constexpr Row kStarting[] = {
        {50037, &kS[T::HUNTING], &T::Hunt},
        COMMON_ROWS(T::STARTING),
    };
    // The ways out to Idle go on from there by an entry signal their action triggers. With role 8,
    // 50025 leads through 50014 to Stopped10; 50001 with operating mode 8 leads through 50027 to
    // Running8.
    static constexpr Row kHunting[] = {
        {50025, &kS[T::IDLE], &T::StopByRole},
        {50000, &kS[T::IDLE], &T::StopByRole},
        {50001, &kS[T::IDLE], &T::RunByMode},
        {50012, &kS[T::STOPPED2], &T::EnterMode},
        COMMON_ROWS(T::HUNTING),
    };
    // The machine rests here only after ShutDownNet; otherwise an action moves it on at once.
    // Without the entry rows (50012-50016, 50026-50029) that signal would be freed and the machine
    // would stay in Idle.
    static constexpr Row kIdle[] = {
        {50004, &kS[T::STARTING], &T::StartHunt},
        {50001, &kS[T::IDLE], &T::RunByRole},
        {50036, &kS[T::IDLE], &T::StopByRole},
        {50026, &kS[T::RUNNING4], &T::EnterMode},
        {50027, &kS[T::RUNNING8], &T::EnterMode},
        {50028, &kS[T::RUNNING40], &T::EnterMode},
        {50029, &kS[T::RUNNING80], &T::EnterMode},
        {50012, &kS[T::STOPPED2], &T::EnterMode},
        {50013, &kS[T::STOPPED6], &T::EnterMode},
        {50014, &kS[T::STOPPED10], &T::EnterMode},
        {50015, &kS[T::STOPPED42], &T::EnterMode},
        {50016, &kS[T::STOPPED82], &T::EnterMode},
        COMMON_ROWS(T::IDLE),
    };
    // The target must be the stopped state of the same role, since StopAndHunt takes the mode from
    // it: 4 becomes 6.
    static constexpr Row kRunning4[] = {
        {50000, &kS[T::STOPPED6], &T::StopAndHunt},
        COMMON_ROWS(T::RUNNING4),
    };
    // There is no row for 50001, so a twin report repeated while running is answered but changes
    // no state.
    static constexpr Row kRunning8[] = {
        {50000, &kS[T::STOPPED10], &T::StopAndHunt},
        COMMON_ROWS(T::RUNNING8),
    };
    // The 40 is hexadecimal: mode 0x40 becomes 0x42, whereas the 10 of Stopped10 is decimal, 8 +
    // 2.
    static constexpr Row kRunning40[] = {
        {50000, &kS[T::STOPPED42], &T::StopAndHunt},
        COMMON_ROWS(T::RUNNING40),
    };
    static constexpr Row kRunning80[] = {
        {50000, &kS[T::STOPPED82], &T::StopAndHunt},
        COMMON_ROWS(T::RUNNING80),
    };
    // RunAgain has to set the mode back to 4 from the state, because TwinModeTaken replaces only
    // mode 1.
    static constexpr Row kStopped6[] = {
        {50000, &kS[T::STOPPED6], &T::HuntAgain},
        {50001, &kS[T::RUNNING4], &T::RunAgain},
        COMMON_ROWS(T::STOPPED6),
    };
    // 50035 has a row only here and in Stopped82. From Idle, 50036 leads back by role (8 gives
    // 50014); here the net is stopped already, so it is just freed.
    static constexpr Row kStopped10[] = {
        {50000, &kS[T::STOPPED10], &T::HuntAgain},
        {50001, &kS[T::RUNNING8], &T::RunAgain},
        {50035, &kS[T::IDLE], &T::ShutDownNet},
        {50036, &kS[T::STOPPED10], &T::Free},
        COMMON_ROWS(T::STOPPED10),
    };
    static constexpr Row kStopped42[] = {
        {50000, &kS[T::STOPPED42], &T::HuntAgain},
        {50001, &kS[T::RUNNING40], &T::RunAgain},
        COMMON_ROWS(T::STOPPED42),
    };
    static constexpr Row kStopped82[] = {
        {50000, &kS[T::STOPPED82], &T::HuntAgain},
        {50001, &kS[T::RUNNING80], &T::RunAgain},
        {50035, &kS[T::IDLE], &T::ShutDownNet},
        {50036, &kS[T::STOPPED82], &T::Free},
        COMMON_ROWS(T::STOPPED82),
    };
    // Roles other than 4, 8, 0x40 and 0x80 end here. 50001 is freed and only 50006 leaves, while
    // records, store and upload go on through the shared rows.
    static constexpr Row kStopped2[] = {
        COMMON_ROWS(T::STOPPED2),
    };
};

#undef COMMON_ROWS

// Keep the entries in the order of the State enum: rows and StateTable index by position, and a
// swapped pair would send them to the wrong state.
constexpr TOF_State<T> KK_ControlStates::kS[T::STATES] = {
    TOF_State<T>(KK_ControlStates::kUnconfigured, T::UNCONFIGURED),
    TOF_State<T>(KK_ControlStates::kStarting, T::STARTING),
    TOF_State<T>(KK_ControlStates::kHunting, T::HUNTING),
    TOF_State<T>(KK_ControlStates::kIdle, T::IDLE),
    TOF_State<T>(KK_ControlStates::kRunning4, T::RUNNING4),
    TOF_State<T>(KK_ControlStates::kRunning8, T::RUNNING8),
    TOF_State<T>(KK_ControlStates::kRunning40, T::RUNNING40),
    TOF_State<T>(KK_ControlStates::kRunning80, T::RUNNING80),
    TOF_State<T>(KK_ControlStates::kStopped6, T::STOPPED6),
    TOF_State<T>(KK_ControlStates::kStopped10, T::STOPPED10),
    TOF_State<T>(KK_ControlStates::kStopped42, T::STOPPED42),
    TOF_State<T>(KK_ControlStates::kStopped82, T::STOPPED82),
    TOF_State<T>(KK_ControlStates::kStopped2, T::STOPPED2),
};

// STATES itself (13) and anything above give null; the constructor takes the machine's first state
// from here.
const TOF_State<KK_ControlTask>* KK_ControlTask::StateTable(uint16_t state)
{
    return state < STATES ? &KK_ControlStates::kS[state] : nullptr;
}
