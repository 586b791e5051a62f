#!/usr/bin/env bash
# scripts/load, short, on a small plant (2 controllers x 2 pools x 10 tags,
# 3 clients of 20 items, counters every 200 ms): it prints every figure,
# each with the machine's load, and the figures say what the plant did (the
# read got every item good, the browse listed them, the clients saw counter
# steps with a latency).
#
#   test_load.sh SOURCE_DIR PROGRAMS_DIR
set -uo pipefail
source_dir=$1
programs=$2

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

KOVA_BIN=$programs KOVA_LOAD_OUT=$tmp/load KOVA_LOAD_PERIOD=200 KOVA_LOAD_WAIT=60 \
    "$source_dir/scripts/load" -n 2 -p 2 -t 10 -c 3 -i 20 -s 3 -d 2 -r 1 >"$tmp/out" 2>&1
status=$?
cat "$tmp/out"
[ "$status" -eq 0 ] || fail "scripts/load exited with $status"

load='load [0-9]+\.[0-9]+$'
expect() {
    grep -Eq "^load: $1" "$tmp/out" || fail "no line \"load: $1\""
}
expect "start +every item good [0-9.]+ s after vantor's start, reconnects [0-9]+ .*$load"
# The parts of the start: each a time, or "-" for an event its lurkcon did
# not see.
t='([0-9]+\.[0-9]|-)'
expect "parts +run mode $t, rilk 1 subscribed $t, rilk 2 subscribed $t, (download $t to $t \(rilk [12]\), twin copy $t to $t|download - \(neither rilk said it\), twin copy -), level 2 $t, running $t, every item good [0-9]+\.[0-9] \(s after vantor's start\) +$load"
expect "memory +vantor [0-9]+ MB private .* for 40 items; the sample's [0-9]+ MB private .* for 12: -?[0-9.]+ kB per tag .*$load"
expect "rilk +at idle over 2 s: bus 1 [0-9.]+ %, bus 2 [0-9.]+ %, \(vantor [0-9.]+ %\) .*$load"
expect "read +40 items \(40 good values\) in [0-9.]+ s \(runs: [0-9.]+\), CPU [0-9.]+ s per run \(client [0-9.]+, vantor [0-9.]+\) .*$load"
expect "browse +[0-9]+ ids in [0-9.]+ s \(runs: [0-9.]+\), CPU [0-9.]+ s per run .*$load"
# Three seconds at 200 ms: about 15 steps of 4 counters.
expect "clients +3 x 20 items at 100 ms for 3 s \([1-9][0-9] counter steps\): missed by a client [0-9]+ of [1-9][0-9]+ client-steps .* latency [0-9]+ / [0-9]+ / [0-9]+ ms \(median / p95 / max of [1-9][0-9]*\) .*$load"
expect "40 items \(2 x 2 x 10\), counters every 200 ms"
if grep -Eq '^load: browse +[0-9]+ ids' "$tmp/out"; then
    ids=$(sed -nE 's/^load: browse +([0-9]+) ids.*/\1/p' "$tmp/out")
    [ "$ids" -ge 40 ] || fail "the browse listed $ids ids, fewer than the 40 items"
fi
# Nothing of the plant is left running (kksim names the run's plant).
if pgrep -f "$tmp/load" >/dev/null; then fail "a process of the run is still there"; fi
# The run's folder goes with the test: on a failure, the logs' ends here.
if [ "$failures" -gt 0 ]; then
    for log in "$tmp"/load/*/logs/vantor.log "$tmp"/load/*/logs/kksim.err; do
        [ -f "$log" ] || continue
        echo "--- the end of ${log#"$tmp"/}" >&2
        tail -40 "$log" >&2
    done
fi
exit $((failures > 0))
