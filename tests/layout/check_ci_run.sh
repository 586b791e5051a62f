#!/usr/bin/env bash
# Runs the CI's own entry, .ci/run, through all its steps with stand-ins for
# cmake, ctest and dpkg-query that build and install nothing and report every
# test as run: once
# complete (it passes), once with a test program missing from the builds
# (test_to: the ThreadSanitizer pass must fail naming it) and once with a
# libFuzzer program missing (the sanitizer build's check must name it). What it shows is
# that no step between .ci/run and the label checks swallows a failure.
# Usage: check_ci_run.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build_dir=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for list in kova_test_labels.txt kova_tsan_labels.txt; do
    [ -s "$build_dir/$list" ] || { echo "FAIL: no $list in $build_dir" >&2; exit 1; }
done

# A copy of the CI scripts, so that the stand-ins' folders stay in $work.
mkdir -p "$work/tree/.ci" "$work/bin"
cp "$source_dir/.ci/run" "$work/tree/.ci/run"
cp -r "$source_dir/scripts" "$work/tree/scripts"

# cmake: configuring writes the label lists; `--target help` lists every
# test program and libFuzzer program but $KOVA_FAKE_MISSING; building does
# nothing.
cat >"$work/bin/cmake" <<'STAND_IN'
#!/usr/bin/env bash
set -euo pipefail
dir="" help=0
while [ $# -gt 0 ]; do
    case "$1" in
    -B | --build) dir=$2; shift ;;
    --target) [ "$2" = help ] && help=1; shift ;;
    esac
    shift
done
mkdir -p "$dir"
cp "$KOVA_FAKE_LABELS"/kova_test_labels.txt "$KOVA_FAKE_LABELS"/kova_tsan_labels.txt "$dir"/
if [ "$help" -eq 1 ]; then
    echo "all: phony"
    awk '{
        for (i = 2; i <= NF; i++) {
            print $i ": phony"
            if ($i ~ /^fuzz_/) { sub(/^fuzz_/, "libfuzzer_", $i); print $i ": phony" }
        }
    }' "$dir/kova_test_labels.txt" | sort -u | grep -vx "${KOVA_FAKE_MISSING:-none}: phony"
fi
STAND_IN
# ctest: every label of the run's list ran one test.
cat >"$work/bin/ctest" <<'STAND_IN'
#!/usr/bin/env bash
set -euo pipefail
dir="" list=kova_test_labels.txt
while [ $# -gt 0 ]; do
    case "$1" in
    --test-dir) dir=$2; shift ;;
    -L) list=kova_tsan_labels.txt; shift ;;
    esac
    shift
done
count=$(wc -l <"$dir/$list")
echo "100% tests passed, 0 tests failed out of $count"
echo
echo "Label Time Summary:"
awk '{ printf "%-12s =   0.10 sec*proc (1 test)\n", $1 }' "$dir/$list"
echo
STAND_IN
# dpkg-query: every package is there (scripts/setup then installs nothing).
cat >"$work/bin/dpkg-query" <<'STAND_IN'
#!/usr/bin/env bash
printf 'install ok installed'
STAND_IN
chmod +x "$work/bin/cmake" "$work/bin/ctest" "$work/bin/dpkg-query"

run_ci() {
    env PATH="$work/bin:$PATH" KOVA_FAKE_LABELS="$build_dir" KOVA_FAKE_MISSING="$1" \
        "$work/tree/.ci/run" >"$work/out" 2>"$work/err"
}

failures=0
if ! run_ci none; then
    echo "FAIL: the complete run failed: $(cat "$work/err")" >&2
    failures=$((failures + 1))
elif ! grep -q "ThreadSanitizer pass: .* tests ran" "$work/out"; then
    echo "FAIL: the complete run did not reach the ThreadSanitizer pass: $(cat "$work/out")" >&2
    failures=$((failures + 1))
fi
for missing in test_to libfuzzer_koe_msg; do
    if run_ci "$missing"; then
        echo "FAIL: .ci/run passed without $missing in the build" >&2
        failures=$((failures + 1))
    elif ! grep -qw "$missing" "$work/err"; then
        echo "FAIL: .ci/run failed without naming $missing: $(cat "$work/err")" >&2
        failures=$((failures + 1))
    fi
done
[ "$failures" -eq 0 ] || exit 1
echo ".ci/run fails naming a test program or libFuzzer program the build lacks"
