# Busy loops beside a series, sourced by the scripts that run one under load
# (scripts/run-loaded, scripts/kill-pair, scripts/large-plant, scripts/soak).
#
#   busy_start N [CPUS]
#       starts N busy loops (on the cores CPUS, a taskset list, when given)
#       and prints one line saying so; their pids are in busy_pids.
#   busy_stop
#       ends them.
busy_pids=()

busy_start() {
    local n=$1 cpus=${2:-} i
    for ((i = 0; i < n; i++)); do
        if [ -n "$cpus" ]; then
            taskset -c "$cpus" sh -c 'while :; do :; done' &
        else
            sh -c 'while :; do :; done' &
        fi
        busy_pids+=($!)
    done
    echo "busy: $n busy loops${cpus:+ on cores $cpus}"
}

busy_stop() {
    local p
    for p in "${busy_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${busy_pids[@]}"; do wait "$p" 2>/dev/null || true; done
    busy_pids=()
}
