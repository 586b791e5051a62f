#!/usr/bin/env bash
# scripts/run in a tree of the test's own (the script and its function file,
# the sample, a setup and a cmake that only note that they ran, no
# programs):
#   - a run folder that a real vantor, started embedded as a client would
#     start it, holds is refused before anything is built or removed, naming
#     that vantor;
#   - so is one where another process holds the instance lock (flock);
#   - the logs of a run that did not pass are moved aside by the next run,
#     which says where, and a run that fails (here: no controller simulator)
#     says where its own logs are;
#   - the logs of a run that passed are not kept;
#   - the build says that it builds and how long it took;
#   - a run whose items stay bad (stand-ins of the programs) names vantor's
#     log as the one that says why.
#   - a second run while one runs names the first and ends with exit 1
#     before it builds or moves anything;
#   - Ctrl-C during the build: one line naming the step, exit 1;
#   - whatever the umask, the run's folders are 0755 and its files 0644;
#   - an empty logs folder (a run stopped while it laid the folder out) is
#     not kept as a failed run's logs.
#
#   test_run.sh SOURCE_DIR VANTOR
set -uo pipefail
source_dir=$1
vantor=$2

tmp=$(mktemp -d)
holders=()
finish() {
    local p
    for p in "${holders[@]}"; do kill -TERM "$p" 2>/dev/null; done
    wait
    rm -rf "$tmp"
}
trap finish EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

tree=$tmp/tree
run=$tree/build/run
runs=$tree/build/runs
mkdir -p "$tree/scripts" "$tree/samples" "$tmp/bin"
cp "$source_dir/scripts/run" "$tree/scripts/run"
cp "$source_dir/scripts/run-folder.sh" "$tree/scripts/" 2>/dev/null
cp "$source_dir/samples/plant.xml" "$source_dir/samples/HKEY_LOCAL_MACHINE.json" "$tree/samples/"
printf '#!/bin/sh\necho setup >>"%s"\n' "$tmp/built" >"$tree/scripts/setup"
# The stand-in cmake waits while $tmp/hold-build exists (a build that takes
# a while), saying in $tmp/in-build that it has started.
printf '#!/bin/sh\necho cmake "$@" >>"%s"\ntouch "%s"\nwhile [ -e "%s" ]; do sleep 0.1; done\n' \
    "$tmp/built" "$tmp/in-build" "$tmp/hold-build" >"$tmp/bin/cmake"
chmod +x "$tree/scripts/setup" "$tmp/bin/cmake"

# Runs the tree's scripts/run for a second (bounded), its output in
# $tmp/out; sets `status`.
run_script() {
    rm -f "$tmp/built"
    PATH=$tmp/bin:$PATH timeout 120 "$tree/scripts/run" 1 >"$tmp/out" 2>&1
    status=$?
    sed 's/^/    | /' "$tmp/out"
}

# A run folder as a run leaves it: pipes, registry, logs.
lay_out_run() {
    rm -rf "$run" "$runs"
    mkdir -p "$run/pipes" "$run/registry" "$run/logs"
    echo "a line of the last run" >"$run/logs/vantor.out"
}

# The refused run: exit 1, the holder named, nothing built, the lock there.
expect_refused() {
    local what=$1 pid=$2 command=$3
    [ "$status" -eq 1 ] || fail "$what: exit $status, not 1"
    grep -q "in use; nothing was removed" "$tmp/out" || fail "$what: no refusal"
    grep -qF "pid $pid ($command" "$tmp/out" || fail "$what: pid $pid ($command ...) not named"
    [ ! -e "$tmp/built" ] || fail "$what: it built: $(tr '\n' ' ' <"$tmp/built")"
    [ -f "$run/logs/vantor.out" ] || fail "$what: the run folder's logs were removed"
}

echo "== a vantor that a client started in the run folder"
lay_out_run
(cd / && KOVA_PIPE_DIR=$run/pipes KOVA_REGISTRY_DIR=$run/registry QT_QPA_PLATFORM=offscreen \
    KOVA_LOG_STDERR=1 exec "$vantor" -Embedding) >"$tmp/vantor.out" 2>&1 &
vantor_pid=$!
holders+=("$vantor_pid")
for ((i = 0; i < 600; i++)); do
    grep -q 'New OPC status:' "$tmp/vantor.out" && break
    kill -0 "$vantor_pid" 2>/dev/null || break
    sleep 0.1
done
if ! grep -q 'New OPC status:' "$tmp/vantor.out"; then
    fail "the embedded vantor did not serve within 60 s:"
    cat "$tmp/vantor.out" >&2
else
    run_script
    expect_refused "embedded vantor" "$vantor_pid" "$vantor -Embedding"
    [ -e "$run/pipes/KOVA.OPCServer.SingleInstance" ] || fail "the instance lock was removed"
    kill -0 "$vantor_pid" 2>/dev/null || fail "the embedded vantor ended"
fi
kill -TERM "$vantor_pid" 2>/dev/null
wait "$vantor_pid"

echo "== a process that holds the instance lock"
lay_out_run
# The process that takes the lock is the one that holds it: a shell that
# becomes `sleep` (flock's own child would outlive flock).
bash -c 'exec 9>"$1" && flock -n 9 && exec sleep 300' lock "$run/pipes/KOVA.OPCServer.SingleInstance" &
flock_pid=$!
holders+=("$flock_pid")
for ((i = 0; i < 100; i++)); do
    [ -e "$run/pipes/KOVA.OPCServer.SingleInstance" ] && break
    sleep 0.1
done
run_script
expect_refused "flock" "$flock_pid" "sleep 300"
kill -TERM "$flock_pid" 2>/dev/null
wait "$flock_pid"

echo "== the logs of a run that failed are kept"
lay_out_run
echo 20261201T101010Z >"$run/started"
echo "failed (exit 1)" >"$run/result"
run_script
kept=$runs/20261201T101010Z
[ "$status" -ne 0 ] || fail "a run without programs passed"
grep -qF "run: the last run did not pass; its logs are now in $kept" "$tmp/out" ||
    fail "the kept logs' folder not named"
[ "$(cat "$kept/vantor.out" 2>/dev/null)" = "a line of the last run" ] || fail "the last run's log not in $kept"
[ -f "$kept/result" ] || fail "the last run's result not in $kept"
grep -q "the controller simulator did not start" "$tmp/out" || fail "the failed step not named"
stamp=$(cat "$run/started" 2>/dev/null)
grep -qF "run: the logs are in $run/logs; the next run keeps them in $runs/$stamp" "$tmp/out" ||
    fail "the failed run did not say where its logs are"
grep -q '^failed' "$run/result" 2>/dev/null || fail "the failed run's result is not written"
grep -q '^setup$' "$tmp/built" 2>/dev/null || fail "a free run folder was refused"

echo "== ... and the next run keeps this run's as well"
run_script
[ -d "$runs/$stamp" ] && [ -f "$runs/$stamp/kksim.err" ] || fail "the second failed run's logs not in $runs/$stamp"
[ -d "$kept" ] || fail "the first kept logs are gone"

echo "== the logs of a run that passed are not kept"
lay_out_run
echo passed >"$run/result"
run_script
grep -q "did not pass" "$tmp/out" && fail "a passed run's logs were kept"
[ ! -e "$runs" ] || fail "build/runs made for a passed run: $(ls "$runs")"

echo "== the build says that it builds and how long it took"
grep -q '^run: building vantor, rilk, opcclient, kksim and lurkcon in build/release' "$tmp/out" ||
    fail "the build was not announced"
grep -qE '^run: built in [0-9]+ s$' "$tmp/out" || fail "the build's time not said"

# Stand-ins of a simulator that is ready and a vantor that serves; the
# caller writes the opcclient stand-in.
programs=$tree/build/release/programs
stand_in_plant() {
    mkdir -p "$programs/kksim" "$programs/vantor" "$programs/opcclient"
    printf '#!/bin/sh\necho ready\nexec cat >/dev/null\n' >"$programs/kksim/kksim"
    printf '#!/bin/sh\n[ "$1" = -RegServer ] && exit 0\necho "New OPC status: 2"\nexec sleep 300\n' \
        >"$programs/vantor/vantor"
}

echo "== a run whose items stay bad names the log that says why"
# An opcclient whose watch reports a bad value only.
stand_in_plant
printf '#!/bin/sh
[ "$1" = status ] && { echo status; exit 0; }
[ "$1" = watch ] || exit 1
printf "value\\tController1.Inputs.Counter\\t0\\t0x0018\\tT\\n"
exec sleep 300
' \
    >"$programs/opcclient/opcclient"
chmod +x "$programs/kksim/kksim" "$programs/vantor/vantor" "$programs/opcclient/opcclient"
rm -rf "$run" "$runs"
rm -f "$tmp/built"
KOVA_RUN_GOOD_WAIT=1 PATH=$tmp/bin:$PATH timeout 120 "$tree/scripts/run" 3 >"$tmp/out" 2>&1
status=$?
sed 's/^/    | /' "$tmp/out"
[ "$status" -eq 1 ] || fail "a run whose items stayed bad ended with $status"
grep -q '^run: not good after 1 s: ' "$tmp/out" || fail "the items not good not named"
grep -qF "run: read $run/logs/vantor.out for why" "$tmp/out" || fail "the log that says why not named"
rm -rf "$programs"

echo "== a run that passes: what a person follows, in few lines; --values adds the values"
# Stand-ins of a plant that works: the watch reports every item good and
# the counters moving, and the setpoint's echo once it was written; the
# write is the controller's line in kksim's log.
stand_in_plant
cat >"$programs/opcclient/opcclient" <<'SH'
#!/bin/bash
run=$KOVA_PIPE_DIR/..
case "$1" in
status) echo status; exit 0 ;;
write)
    printf 'write 1 2 0 2 04d2 1 10:00:00.000\n' >>"$run/logs/kksim.out"
    touch "$run/written"
    exit 0 ;;
watch) ;;
*) exit 1 ;;
esac
shift 3
# Ended at once by the run's SIGTERM, its sleep with it: nothing of it may
# hold the run folder when the next run looks.
trap 'kill $pause 2>/dev/null; exit 0' TERM
for ((n = 1; n < 100; n++)); do
    for item in "$@"; do
        v=7
        [[ "$item" == *Counter ]] && v=$n
        [[ "$item" == Controller1.Inputs.Setpoint && -e "$run/written" ]] && v=1234
        printf 'value\t%s\t%s\t0x00C0\tT\n' "$item" "$v"
    done
    sleep 0.2 &
    pause=$!
    wait $pause
done
exec sleep 300
SH
chmod +x "$programs/kksim/kksim" "$programs/vantor/vantor" "$programs/opcclient/opcclient"
for flag in "" --values; do
    rm -rf "$run" "$runs"
    PATH=$tmp/bin:$PATH timeout 120 "$tree/scripts/run" $flag 3 >"$tmp/out" 2>&1
    status=$?
    sed 's/^/    | /' "$tmp/out"
    [ "$status" -eq 0 ] || fail "${flag:-plain}: a run of working stand-ins ended with $status"
    for c in Controller1 Controller2 Controller3; do
        grep -qE "^run: $c's counter moved \([0-9]+ -> [0-9]+\) after [0-9]+ s$" "$tmp/out" ||
            fail "${flag:-plain}: $c's counter's first move not said"
    done
    grep -q "^run: the controller got the setpoint: write 1 2 0 2 04d2 1" "$tmp/out" || fail "${flag:-plain}: the setpoint's arrival not said"
    grep -q "^run: the setpoint's echo came back: Controller1.Inputs.Setpoint = 1234$" "$tmp/out" || fail "${flag:-plain}: the echo not said"
    grep -q "^run: passed" "$tmp/out" || fail "${flag:-plain}: no pass said"
    lines=$(wc -l <"$tmp/out")
    values=$(grep -c "^value" "$tmp/out")
    if [ -z "$flag" ]; then
        [ "$values" -eq 0 ] || fail "plain: $values value lines on the console"
        [ "$lines" -le 40 ] || fail "plain: $lines lines on a pass, more than 40"
        [ "$(grep -c '^value' "$run/logs/watch.out")" -gt 0 ] || fail "plain: the values are not in watch.out"
    else
        [ "$values" -gt 12 ] || fail "--values: only $values value lines on the console"
    fi
done

echo "== --window: the run's own store shows the window; without a display it says what to do"
rm -rf "$run" "$runs"
DISPLAY= WAYLAND_DISPLAY= PATH=$tmp/bin:$PATH timeout 60 "$tree/scripts/run" --window 1 >"$tmp/out" 2>&1
status=$?
sed 's/^/    | /' "$tmp/out"
[ "$status" -eq 2 ] || fail "--window without a display ended with $status, not 2"
grep -q "apt-get install xvfb" "$tmp/out" || fail "--window without a display did not say what to install"
rm -rf "$run"
DISPLAY=:99 PATH=$tmp/bin:$PATH timeout 120 "$tree/scripts/run" --window 2 >"$tmp/out" 2>&1
sed 's/^/    | /' "$tmp/out" | grep -v '^    | value' 
# The "data" line after "Showwindow", in the run's store and in the seed.
showwindow() { awk '/"Showwindow"/ { on = 1 } on && /"data":/ { gsub(/[^0-9]/, ""); print; exit }' "$1"; }
[ "$(showwindow "$run/registry/HKEY_LOCAL_MACHINE.json")" = 1 ] || fail "--window: the run's store does not show the window"
[ "$(showwindow "$tree/samples/HKEY_LOCAL_MACHINE.json")" = 0 ] || fail "--window changed the sample's seed"
PATH=$tmp/bin:$PATH timeout 60 "$tree/scripts/run" --bogus >"$tmp/out" 2>&1
[ $? -eq 2 ] && grep -q "^usage: scripts/run \[--window\] \[--values\] \[SECONDS\]" "$tmp/out" || fail "an unknown flag was not refused with the usage"
rm -rf "$programs"

# Starts the tree's scripts/run in a process group of its own with its
# build held, and waits until it builds; sets `first_pid`.
start_held_run() {
    rm -f "$tmp/built" "$tmp/in-build"
    touch "$tmp/hold-build"
    # With job control the run is a process group of its own and takes
    # SIGINT (a background job of a shell without it ignores SIGINT).
    set -m
    PATH=$tmp/bin:$PATH "$tree/scripts/run" 1 >"$tmp/first.out" 2>&1 &
    first_pid=$!
    set +m
    for ((i = 0; i < 600; i++)); do
        [ -e "$tmp/in-build" ] && break
        kill -0 "$first_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -e "$tmp/in-build" ] || fail "the held run did not reach its build: $(cat "$tmp/first.out")"
}

echo "== a second run while one runs names the first and ends"
lay_out_run
start_held_run
PATH=$tmp/bin:$PATH timeout 60 "$tree/scripts/run" 1 >"$tmp/out" 2>&1
status=$?
sed 's/^/    | /' "$tmp/out"
[ "$status" -eq 1 ] || fail "the second run ended with $status, not 1"
grep -qE "^run: another run holds $run \(pid $first_pid, started [0-9-]+ [0-9:]+ UTC\); this one ends$" "$tmp/out" ||
    fail "the second run did not name the first (pid $first_pid)"
[ "$(grep -c '^cmake' "$tmp/built")" -eq 1 ] || fail "the second run built: $(tr '\n' ' ' <"$tmp/built")"
[ "$(cat "$run/logs/vantor.out" 2>/dev/null)" = "a line of the last run" ] || fail "the second run touched the run folder"

echo "== Ctrl-C during the build: one line, exit 1"
# The terminal's Ctrl-C reaches the whole process group: the script and its build.
kill -INT -- "-$first_pid"
rm -f "$tmp/hold-build"
wait "$first_pid"
status=$?
sed 's/^/    | /' "$tmp/first.out"
[ "$status" -eq 1 ] || fail "the run stopped during its build ended with $status, not 1"
grep -qx "run: stopped by SIGINT during the build" "$tmp/first.out" || fail "no line naming the build"
[ "$(grep -c '^run: stopped\|^run: ended' "$tmp/first.out")" -eq 1 ] || fail "not one line for the stop"
PATH=$tmp/bin:$PATH timeout 60 "$tree/scripts/run" 1 >"$tmp/out" 2>&1
grep -q "another run holds" "$tmp/out" && fail "the lock outlived the stopped run"

echo "== whatever the umask, folders 0755 and files 0644; an empty logs folder is not kept"
lay_out_run
rm -f "$run/logs/vantor.out"
(umask 000 && PATH=$tmp/bin:$PATH timeout 120 "$tree/scripts/run" 1 >"$tmp/out" 2>&1)
sed 's/^/    | /' "$tmp/out"
grep -q "did not pass" "$tmp/out" && fail "an empty logs folder was kept"
[ ! -e "$runs" ] || fail "build/runs made for an empty logs folder: $(ls "$runs")"
for d in "$run" "$run/logs" "$run/registry"; do
    [ "$(stat -c %a "$d")" = 755 ] || fail "$d is $(stat -c %a "$d"), not 755"
done
for f in "$run/registry/HKEY_LOCAL_MACHINE.json" "$run/plant.xml" "$run/started"; do
    [ "$(stat -c %a "$f")" = 644 ] || fail "$f is $(stat -c %a "$f"), not 644"
done

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "all passed"
