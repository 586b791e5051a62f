// Building a state's table from groups of rows: a state's own rows, then the
// rows it shares with other states. The first row that names a signal wins,
// so a state's own row replaces a shared one. A shared row may keep the
// state it runs in ("stay"): Join binds it to the state whose table it joins.
//
//   constexpr TOF_RowSpec<M> kCommon[] = {{20005, TOF_Stay, &M::LinkClosed}};
//   constexpr auto kOpenTable = TOF_Join(&kOpen, kOpenRows, kCommon);
//   constexpr TOF_State<M> kOpen(kOpenTable.rows, 11);
#ifndef TOF_STATE_JOIN_H
#define TOF_STATE_JOIN_H

#include <cstddef>

#include "TOF_State.h"

struct TOF_StayTag
{
};
inline constexpr TOF_StayTag TOF_Stay;

// A row as written in a group: its next state, or "stay".
template <class Owner>
struct TOF_RowSpec
{
    using State = TOF_State<Owner>;
    using Action = typename TOF_Transition<Owner>::Action;

    constexpr TOF_RowSpec(uint32_t signal, const State* next, Action action)
        : signal(signal), next(next), stay(false), action(action)
    {
    }
    constexpr TOF_RowSpec(uint32_t signal, TOF_StayTag, Action action)
        : signal(signal), next(nullptr), stay(true), action(action)
    {
    }
    uint32_t signal;
    const State* next;
    bool stay;
    Action action;
};

template <class Owner, size_t N>
struct TOF_Rows
{
    TOF_Transition<Owner> rows[N];
};

// The table of `self`: the groups of rows in order, each "stay" row bound to `self`.
template <class Owner, size_t... N>
constexpr TOF_Rows<Owner, (N + ...)> TOF_Join(const TOF_State<Owner>* self,
                                              const TOF_RowSpec<Owner> (&... groups)[N])
{
    TOF_Rows<Owner, (N + ...)> out{};
    size_t n = 0;
    auto add = [&](const TOF_RowSpec<Owner>* rows, size_t count) {
        for (size_t i = 0; i < count; ++i)
            out.rows[n++] = TOF_Transition<Owner>{rows[i].signal, rows[i].stay ? self : rows[i].next,
                                                  rows[i].action};
    };
    (add(groups, N), ...);
    return out;
}

#endif
