# The pieces of a plant run, sourced by the scripts that start a plant in a
# folder of their own (scripts/large-plant, scripts/load). The caller sets
# `plant_name` (the prefix of its lines) and `bin` (the folder of the built
# programs: vantor/vantor, rilk/rilk, kksim/kksim, opcclient/opcclient).
#
#   plant_lay_out RUN FOLDER
#       lays out the run folder RUN (pipes, registry store, logs) for the
#       plant of FOLDER (plant.xml and HKEY_LOCAL_MACHINE.json, as the
#       sample and samples/generate-plant write them) and exports
#       KOVA_PIPE_DIR and KOVA_REGISTRY_DIR
#   plant_start_sim RUN [KKSIM-OPTION...]
#       starts kksim on RUN/plant.xml, its commands through a fifo held on
#       descriptor 3; fails with a line when it is not ready within 30 s
#   plant_start_vantor RUN
#       registers vantor's class and starts vantor (which starts both
#       rilk); `plant_begin` is the time it started (date +%s.%N)
#   plant_wait_served RUN WAIT
#       waits until vantor serves (its first server state logged and
#       `opcclient status` answered); fails with a line when it does not
#       within WAIT seconds
#   plant_note_rilk
#       remembers the rilk that vantor started (in `plant_rilk_pids`)
#   plant_stop
#       ends vantor, both rilk and kksim
#   stop_pid PID SECONDS [SIGNAL]
#       sends SIGNAL (TERM) and waits up to SECONDS, then sends SIGKILL and
#       says so
#   good_count FILE
#       the count of items whose last value in an `opcclient watch` output
#       has good quality
plant_sim_pid=""
plant_vantor_pid=""
plant_rilk_pids=()
plant_begin=""

plant_lay_out() {
    local run=$1 folder=$2
    mkdir -p "$run/pipes" "$run/registry" "$run/logs"
    chmod 700 "$run/pipes"
    cp "$folder/plant.xml" "$run/plant.xml"
    sed -e "s|@RUN@|$run|g" -e "s|@BIN@|$bin/rilk|g" "$folder/HKEY_LOCAL_MACHINE.json" \
        >"$run/registry/HKEY_LOCAL_MACHINE.json"
    export KOVA_PIPE_DIR=$run/pipes KOVA_REGISTRY_DIR=$run/registry
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        export QT_QPA_PLATFORM=offscreen
    fi
}

plant_start_sim() {
    local run=$1 i
    shift
    # kksim ends at the end of its input: a fifo that stays open.
    mkfifo "$run/kksim.in"
    "$bin/kksim/kksim" "$@" "$run/plant.xml" <"$run/kksim.in" >"$run/logs/kksim.out" 2>"$run/logs/kksim.err" &
    plant_sim_pid=$!
    exec 3>"$run/kksim.in"
    for ((i = 0; i < 300; i++)); do
        grep -qs '^ready$' "$run/logs/kksim.out" && return 0
        kill -0 "$plant_sim_pid" 2>/dev/null || break
        sleep 0.1
    done
    grep -qs '^ready$' "$run/logs/kksim.out" && return 0
    echo "$plant_name: kksim did not start within 30 s:" >&2
    cat "$run/logs/kksim.err" >&2
    return 1
}

plant_start_vantor() {
    local run=$1
    if ! "$bin/vantor/vantor" -RegServer >"$run/logs/regserver.out" 2>&1; then
        echo "$plant_name: vantor -RegServer failed:" >&2
        cat "$run/logs/regserver.out" >&2
        return 1
    fi
    plant_begin=$(date +%s.%N)
    KOVA_LOG_STDERR=1 "$bin/vantor/vantor" >"$run/logs/vantor.out" 2>&1 &
    plant_vantor_pid=$!
}

plant_wait_served() {
    local run=$1 wait_s=$2 i
    for ((i = 0; i < wait_s * 10; i++)); do
        kill -0 "$plant_vantor_pid" 2>/dev/null || break
        if grep -qs 'New OPC status:' "$run/logs/vantor.out" &&
            "$bin/opcclient/opcclient" status >"$run/logs/status.out" 2>&1; then
            plant_note_rilk
            return 0
        fi
        sleep 0.1
    done
    echo "$plant_name: vantor did not serve within $wait_s s:" >&2
    tail -20 "$run/logs/vantor.out" >&2
    return 1
}

plant_note_rilk() {
    [ -n "$plant_vantor_pid" ] || return 0
    local p
    for p in $(pgrep -P "$plant_vantor_pid" 2>/dev/null || true); do
        if [[ " ${plant_rilk_pids[*]} " != *" $p "* ]]; then plant_rilk_pids+=("$p"); fi
    done
}

stop_pid() {
    local pid=$1 wait_s=$2 signal=${3:-TERM} i
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
    kill -"$signal" "$pid" 2>/dev/null || true
    for ((i = 0; i < wait_s * 10; i++)); do
        kill -0 "$pid" 2>/dev/null || return 0
        sleep 0.1
    done
    echo "$plant_name: process $pid did not end within $wait_s s of SIG$signal; SIGKILL" >&2
    kill -KILL "$pid" 2>/dev/null || true
}

plant_stop() {
    local p
    plant_note_rilk
    stop_pid "$plant_vantor_pid" 20
    for p in "${plant_rilk_pids[@]}"; do stop_pid "$p" 5; done
    if [ -n "$plant_sim_pid" ] && kill -0 "$plant_sim_pid" 2>/dev/null; then
        echo quit >&3 || true
    fi
    exec 3>&- || true
    stop_pid "$plant_sim_pid" 5
    for p in "$plant_vantor_pid" "$plant_sim_pid"; do
        [ -z "$p" ] || wait "$p" 2>/dev/null || true
    done
    plant_sim_pid="" plant_vantor_pid="" plant_rilk_pids=()
}

good_count() {
    [ -f "$1" ] || { echo 0; return; }
    awk -F'\t' '$1 == "value" { q[$2] = $4 } END { n = 0; for (i in q) if (q[i] == "0x00C0") n++; print n }' "$1"
}
