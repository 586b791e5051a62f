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
#   plant_start_lurk RUN
#       starts a lurkcon per bus reading that bus's rilk (the station's ip1
#       and ip2 in RUN/plant.xml) from 127.0.BUS.250 port 7100, its output
#       in RUN/logs/diag-BUS.out; it registers once its rilk is up
#   plant_wait_lurk RUN SECONDS
#       waits until each lurkcon has read its rilk subscribed (143101) and
#       one of them level 2 (10002), at most SECONDS (a line says when that
#       bound passes): the events reach lurkcon after the plant's own signs
#   plant_stop_lurk
#       ends them
#   plant_start_parts RUN GOOD
#       one line of the parts of the start, in seconds from `plant_begin`,
#       from vantor's log and the events the lurkcon read: run mode
#       ("Triggered for run mode."), each rilk subscribed (143101), the
#       download into the rilk that took the configuration (20006 to
#       20007, and its bus), the copy to its twin (20012 to 20013), level 2
#       (10002), running ("New OPC status: Running") and every item good
#       (GOOD, the caller's); "-" for what was not seen
#   plant_stop
#       ends vantor, both rilk, kksim and the lurkcon
#   stop_pid PID SECONDS [SIGNAL]
#       sends SIGNAL (TERM) and waits up to SECONDS, then sends SIGKILL and
#       says so
#   good_count FILE
#       the count of items whose last value in an `opcclient watch` output
#       has good quality
plant_sim_pid=""
plant_vantor_pid=""
plant_rilk_pids=()
plant_lurk_pids=()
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

plant_start_lurk() {
    local run=$1 bus ips
    read -r -a ips < <(sed -nE "s/.*<opcserver [^>]*ip1='([0-9.]+)' ip2='([0-9.]+)'.*/\1 \2/p" \
        "$run/plant.xml" | head -1)
    if [ "${#ips[@]}" -ne 2 ]; then
        echo "$plant_name: no station addresses in $run/plant.xml; no lurkcon" >&2
        return 1
    fi
    for bus in 1 2; do
        "$bin/lurkcon/lurkcon" "127.0.$bus.250" "${ips[bus - 1]}" 7100 >"$run/logs/diag-$bus.out" 2>/dev/null </dev/null &
        plant_lurk_pids+=($!)
    done
}

plant_wait_lurk() {
    local run=$1 wait_s=$2 i
    for ((i = 0; i < wait_s * 10; i++)); do
        if grep -qs ' 143101:' "$run/logs/diag-1.out" && grep -qs ' 143101:' "$run/logs/diag-2.out" &&
            cat "$run/logs/diag-1.out" "$run/logs/diag-2.out" 2>/dev/null | grep -qs ' 10002:'; then
            return 0
        fi
        sleep 0.1
    done
    echo "$plant_name: lurkcon had not read both rilk subscribed and level 2 within $wait_s s" >&2
}

plant_stop_lurk() {
    local p
    for p in "${plant_lurk_pids[@]}"; do stop_pid "$p" 5; done
    for p in "${plant_lurk_pids[@]}"; do wait "$p" 2>/dev/null || true; done
    plant_lurk_pids=()
}

plant_start_parts() {
    local run=$1 good=$2 mode running took=0 bus
    # The times of vantor's lines, as seconds since the epoch.
    mode=$(sed -n 's/^\([0-9/]* [0-9:.]*\), Info: Triggered for run mode.*/\1/p' "$run/logs/vantor.out" | head -1)
    [ -z "$mode" ] || mode=$(date -d "$mode" +%s.%N 2>/dev/null || true)
    running=$(sed -n 's/^\([0-9/]* [0-9:.]*\), Info: New OPC status: Running.*/\1/p' "$run/logs/vantor.out" | head -1)
    [ -z "$running" ] || running=$(date -d "$running" +%s.%N 2>/dev/null || true)
    # The download and the copy to the twin are the events of the rilk that
    # took the configuration.
    for bus in 1 2; do
        if grep -qs ' 20006:' "$run/logs/diag-$bus.out"; then took=$bus; break; fi
    done
    for bus in 1 2; do
        awk -v bus="$bus" 'match($0, /^T:[0-9]+: *[0-9]+ [0-9]+:/) {
            split(substr($0, 3, RLENGTH - 3), f, /[: ]+/)
            printf "%d %s %.3f\n", bus, f[3], f[1] + f[2] / 1000 }' "$run/logs/diag-$bus.out" 2>/dev/null
    done | awk -v begin="$plant_begin" -v mode="$mode" -v running="$running" -v good="$good" -v took="$took" '
        { k = $1 " " $2; if (!(k in first) || $3 < first[k]) first[k] = $3
          if (!($2 in any) || $3 < any[$2]) any[$2] = $3 }
        function t(v) { return v == "" ? "-" : sprintf("%.1f", v - begin) }
        function on(b, e) { return ((b " " e) in first) ? t(first[b " " e]) : "-" }
        END {
            printf "run mode %s, rilk 1 subscribed %s, rilk 2 subscribed %s, ", t(mode), on(1, 143101), on(2, 143101)
            if (took) printf "download %s to %s (rilk %d), twin copy %s to %s, ", on(took, 20006), on(took, 20007),
                took, on(took, 20012), on(took, 20013)
            else printf "download - (neither rilk said it), twin copy -, "
            printf "level 2 %s, running %s, every item good %s (s after vantor'"'"'s start)\n",
                (10002 in any) ? t(any[10002]) : "-", t(running), good
        }'
}

plant_stop() {
    local p
    plant_stop_lurk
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
