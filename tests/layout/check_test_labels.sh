#!/usr/bin/env bash
# The CI's checks that no component's tests are left out (scripts/test-labels)
# on this build's own label lists: a ThreadSanitizer build that lacks one
# test program, and a run in which one label's tests did not run, each fail
# naming it; the complete ones pass.
# Usage: check_test_labels.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$2
tool=$source_dir/scripts/test-labels
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect_failure NAME WORD COMMAND...: COMMAND fails and its error names WORD.
expect_failure() {
    local name=$1 word=$2
    shift 2
    if "$@" >"$work/out" 2>"$work/err"; then
        fail "$name: passed"
    elif ! grep -qw -- "$word" "$work/err"; then
        fail "$name: the error does not name $word: $(cat "$work/err")"
    fi
}

tsan=$build_dir/kova_tsan_labels.txt
all=$build_dir/kova_test_labels.txt
[ -s "$tsan" ] && [ -s "$all" ] || { echo "FAIL: no label lists in $build_dir" >&2; exit 1; }

# The build's target list as `cmake --build --target help` prints it, with
# every test program of the ThreadSanitizer run, then without test_to.
awk '{ for (i = 2; i <= NF; i++) print $i ": phony" } END { print "all: phony" }' "$tsan" >"$work/help"
if ! "$tool" programs "$tsan" "$work/help" >"$work/programs"; then
    fail "every program there: $(cat "$work/err" 2>/dev/null)"
fi
awk '{ for (i = 2; i <= NF; i++) print $i }' "$tsan" >"$work/expected"
cmp -s "$work/programs" "$work/expected" || fail "selected: $(cat "$work/programs")"
grep -qx test_to "$work/programs" || fail "test_to not selected"
grep -v '^test_to:' "$work/help" >"$work/help_without_to"
expect_failure "test_to missing" test_to "$tool" programs "$tsan" "$work/help_without_to"

# A label without a test program.
{ cat "$tsan"; echo "to_be_written"; } >"$work/bare"
expect_failure "label without program" to_be_written "$tool" programs "$work/bare" "$work/help"

# ctest's label summary: every label of the full list ran, then all but
# wb_com.
summary() {
    echo "100% tests passed, 0 tests failed out of 42"
    echo
    echo "Label Time Summary:"
    awk -v skip="$1" '$1 != skip { printf "%-12s =   1.50 sec*proc (%d tests)\n", $1, NR }' "$2"
    echo
    echo "Total Test time (real) =   3.00 sec"
}
summary "" "$all" >"$work/complete.log"
if ! "$tool" check "$all" "$work/complete.log" "sanitizer pass" >"$work/out" 2>"$work/err"; then
    fail "complete run: $(cat "$work/err")"
fi
grep -q "sanitizer pass: 42 tests ran; labels: .*wb_com(" "$work/out" || fail "complete run: $(cat "$work/out")"
summary wb_com "$all" >"$work/without_wb_com.log"
expect_failure "wb_com did not run" wb_com "$tool" check "$all" "$work/without_wb_com.log" "sanitizer pass"
# A run that ended before its summary names every label.
head -1 "$work/complete.log" >"$work/no_summary.log"
expect_failure "no summary" to "$tool" check "$tsan" "$work/no_summary.log" "ThreadSanitizer pass"

[ "$failures" -eq 0 ] || exit 1
echo "the label checks hold"
