#!/usr/bin/env bash
# scripts/starts, short, on the built programs: four starts, two at a time,
# each reach Running and the counts say so; then one start whose rilk never
# comes, which is counted as not Running within its bound, with its folder
# named and every log of the plant kept in it.
#
#   test_starts.sh SOURCE_DIR PROGRAMS_DIR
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

KOVA_BIN=$programs KOVA_STARTS_OUT=$tmp/good KOVA_BUSY_PER_CORE=0 \
    "$source_dir/scripts/starts" 4 2 >"$tmp/good.out" 2>&1
status=$?
cat "$tmp/good.out"
[ "$status" -eq 0 ] || fail "four starts: exit $status"
[ "$(grep -Ec '^start [1-4]: Running after [0-9.]+ s' "$tmp/good.out")" -eq 4 ] ||
    fail "not every start has its line with the seconds to Running"
grep -Eq '^starts: 4 started, 4 Running within 180 s \([0-9]+ of them started over and said so\), 0 silent, 0 not Running and said why; .*load [0-9.]+ [0-9.]+ [0-9.]+$' \
    "$tmp/good.out" || fail "no count line of four good starts"
# A start that came is not kept.
[ -z "$(ls -A "$tmp/good")" ] || fail "folders of good starts are left: $(ls "$tmp/good")"

# A start whose rilk never comes: the programs of the build, but a rilk that
# makes no pipes and says nothing (a start of the real ones may take less
# than any bound the series takes).
mkdir -p "$tmp/bin/rilk"
for p in vantor kksim lurkcon opcclient; do
    mkdir -p "$tmp/bin/$p"
    ln -s "$programs/$p/$p" "$tmp/bin/$p/$p"
done
printf '#!/bin/bash\nexec -a "$0" sleep 60\n' >"$tmp/bin/rilk/rilk"
chmod +x "$tmp/bin/rilk/rilk"
KOVA_BIN=$tmp/bin KOVA_STARTS_OUT=$tmp/short KOVA_STARTS_WAIT=1 KOVA_BUSY_PER_CORE=0 \
    "$source_dir/scripts/starts" 1 1 >"$tmp/short.out" 2>&1
status=$?
cat "$tmp/short.out"
[ "$status" -eq 1 ] || fail "a start that did not come: exit $status, not 1"
grep -Eq "^start 1: NOT Running within 1 s, SILENT \(vantor's log ends: .+\); logs kept in $tmp/short/start-1$" \
    "$tmp/short.out" || fail "no line naming the start that did not come and its folder"
grep -q '^starts: 1 started, 0 Running within 1 s (0 of them started over and said so), 1 silent' "$tmp/short.out" ||
    fail "the silent start is not counted"
for log in vantor.out vantor.log kksim.out kksim.err lurkcon.log; do
    [ -f "$tmp/short/start-1/logs/$log" ] || fail "the kept folder has no $log"
done
grep -q 'Triggered for run mode' "$tmp/short/start-1/logs/vantor.log" || fail "vantor's kept log is not this start's"
# Nothing of either series is left running.
if pgrep -f "$tmp/" >/dev/null; then fail "a process of a start is still there"; fi
exit $((failures > 0))
