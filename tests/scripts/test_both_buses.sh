#!/usr/bin/env bash
# scripts/both-buses.awk, the soak's count of both rilk writing a
# controller's output pool, over kksim write lines made up for each case:
#   - a change of bus right after a kill, and one during a stall, are at a
#     hand-over; both buses writing a pool after the hand-over has passed
#     are counted outside, with their pairs as breaches;
#   - the counts are per controller and pool: two pools, each with one
#     writer, are no both-bus window;
#   - a pair is less than 100 ms apart (100 ms is none), and may cross the
#     edge of a window;
#   - a write back on a bus within 300 ms after the other bus wrote (both
#     writing at once) is a breach, at a hand-over too; a hand-over that
#     changes the bus once, however quickly, is none;
#   - write lines without a time (or with a bad one) are left out.
#
#   test_both_buses.sh SOURCE_DIR
set -uo pipefail
awk_file=$1/scripts/both-buses.awk

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# ms since the epoch of a UTC time given as kksim writes it.
ms() { echo $(($(TZ=UTC date -d "${1%.*}" +%s) * 1000 + 10#$(echo "$1" | sed 's/.*\.\([0-9]*\)Z$/\1/'))); }

# case NAME WINDOWS-AT WINDOWS-OUT PAIRS-AT PAIRS-OUT BACK: kksim's lines on
# standard input, the hand-overs in $tmp/handovers.
case_of() {
    local name=$1 out
    cat >"$tmp/kksim.out"
    out=$(awk -f "$awk_file" -v handovers="$tmp/handovers" "$tmp/kksim.out")
    local windows pairs back breaches
    back=$(echo "$out" | sed -n 's/^soak: writes back on a bus within 300 ms after the other bus wrote (both writing at once) \([0-9]*\).*/\1/p')
    windows=$(echo "$out" | sed -n 's/^soak: 10 s windows with writes on both buses at a hand-over \([0-9]*\), outside \([0-9]*\).*/\1 \2/p')
    pairs=$(echo "$out" | sed -n 's/^soak: writes on both buses less than 100 ms apart at a hand-over \([0-9]*\), outside \([0-9]*\).*/\1 \2/p')
    breaches=$(echo "$out" | sed -n 's/^breaches \([0-9]*\)$/\1/p')
    if [ "$windows" != "$2 $3" ] || [ "$pairs" != "$4 $5" ] || [ "$back" != "$6" ] || [ "$breaches" != "$6" ]; then
        echo "FAIL: $name: windows at/outside '$windows', pairs at/outside '$pairs', back '$back'," \
            "breaches '$breaches', expected '$2 $3', '$4 $5', '$6', '$6'" >&2
        echo "$out" | sed 's/^/    | /' >&2
        failures=$((failures + 1))
    else
        echo "ok: $name"
    fi
}

kill_at=$(ms 2026-12-17T07:00:01.000Z)
echo "$kill_at $kill_at kill 1" >"$tmp/handovers"
case_of "one writer, taken over 0.5 s after a kill" 1 0 0 0 0 <<'EOF'
ready
write 1 2 0 2 07d1 1 2026-12-17T07:00:00.100Z
write 1 2 0 2 07d2 1 2026-12-17T07:00:00.900Z
write 1 2 0 2 07d3 2 2026-12-17T07:00:01.500Z
write 1 2 0 2 07d4 2 2026-12-17T07:00:01.700Z
fault 2 silent on
EOF

case_of "the killed bus writes again 5 s after the kill" 0 1 0 0 0 <<'EOF'
write 1 2 0 2 07d3 2 2026-12-17T07:00:01.500Z
write 1 2 0 2 07d4 1 2026-12-17T07:00:06.000Z
EOF

case_of "both buses writing 50 ms apart, long after the kill" 0 1 0 2 2 <<'EOF'
write 1 2 0 2 07d1 1 2026-12-17T07:00:04.000Z
write 1 2 0 2 07d1 2 2026-12-17T07:00:04.050Z
write 1 2 0 2 07d1 1 2026-12-17T07:00:04.100Z
write 1 2 0 2 07d1 2 2026-12-17T07:00:04.250Z
write 1 2 0 2 07d1 1 2026-12-17T07:00:04.400Z
EOF

case_of "a pair 0.2 s after the kill is at the hand-over" 1 0 1 0 0 <<'EOF'
write 1 2 0 2 07d1 1 2026-12-17T07:00:01.150Z
write 1 2 0 2 07d2 2 2026-12-17T07:00:01.200Z
EOF

from=$(ms 2026-12-17T07:00:21.000Z)
to=$(ms 2026-12-17T07:00:22.400Z)
echo "$from $to stall 2" >"$tmp/handovers"
case_of "taken over during a stall, the stopped bus back 1 s after its end" 1 0 1 0 0 <<'EOF'
write 2 2 0 2 0000 2 2026-12-17T07:00:20.900Z
write 2 2 0 2 0000 1 2026-12-17T07:00:22.000Z
write 2 2 0 2 0000 1 2026-12-17T07:00:22.100Z
write 2 2 0 2 0000 1 2026-12-17T07:00:23.350Z
write 2 2 0 2 0000 2 2026-12-17T07:00:23.400Z
EOF

case_of "both writing on after the stall's 2 s" 0 1 1 2 3 <<'EOF'
write 2 2 0 2 0000 1 2026-12-17T07:00:24.350Z
write 2 2 0 2 0000 2 2026-12-17T07:00:24.400Z
write 2 2 0 2 0000 1 2026-12-17T07:00:24.450Z
write 2 2 0 2 0000 2 2026-12-17T07:00:24.600Z
write 2 2 0 2 0000 1 2026-12-17T07:00:24.650Z
EOF

: >"$tmp/handovers"
case_of "each pool its own writer" 0 0 0 0 0 <<'EOF'
write 1 2 0 2 07d1 1 2026-12-17T07:00:30.000Z
write 2 2 0 2 0000 2 2026-12-17T07:00:30.010Z
write 1 3 0 2 0000 2 2026-12-17T07:00:30.020Z
write 1 2 0 2 07d1 1 2026-12-17T07:00:30.100Z
write 2 2 0 2 0000 2 2026-12-17T07:00:30.110Z
write 1 3 0 2 0000 2 2026-12-17T07:00:30.120Z
EOF

case_of "100 ms apart is no pair; 99 ms across a window's edge is one" 0 1 0 1 0 <<'EOF'
write 1 2 0 2 07d1 1 2026-12-17T07:00:31.000Z
write 1 2 0 2 07d1 2 2026-12-17T07:00:31.100Z
write 1 2 0 2 07d1 2 2026-12-17T07:00:39.950Z
write 1 2 0 2 07d1 1 2026-12-17T07:00:40.049Z
EOF

case_of "lines without a time, or a bad one, are left out" 0 0 0 0 0 <<'EOF'
write 1 2 0 2 07d1 1 2026-12-17T07:00:50.000Z
write 1 2 0 2 07d1 2
write 1 2 0 2 07d1 2 2026-12-17T07:00:50.050
write 1 2 0 2 07d1 2 yesterday
write 1 2 0 2 07d1 3 2026-12-17T07:00:50.060Z
EOF

case_of "a bus switched there and back, 99 ms after each write, is no two writers" 0 1 0 2 0 <<'EOF'
write 2 2 0 2 0000 2 2026-12-17T07:00:55.900Z
write 2 2 0 2 0000 1 2026-12-17T07:00:55.999Z
write 2 2 0 2 0000 1 2026-12-17T07:00:56.300Z
write 2 2 0 2 0000 2 2026-12-17T07:00:56.399Z
EOF

# The list per controller and pool names each that had any.
printf '%s\n' "write 3 2 0 2 0000 1 2026-12-17T07:01:00.000Z" "write 3 2 0 2 0000 2 2026-12-17T07:01:00.020Z" \
    >"$tmp/kksim.out"
listed=$(awk -f "$awk_file" -v handovers="$tmp/handovers" "$tmp/kksim.out")
if echo "$listed" | grep -qF "less than 100 ms apart at a hand-over 0, outside 1 (controller 3 pool 2: 0 at a hand-over, 1 outside)"; then
    echo "ok: the pool is named"
else
    echo "FAIL: the pool is not named:" >&2
    echo "$listed" | sed 's/^/    | /' >&2
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || { echo "$failures failed" >&2; exit 1; }
