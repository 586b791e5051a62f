# The run folder of scripts/run, sourced by it (and by its test): who holds
# the folder, and where the logs of a run that did not pass are kept.
#
#   run_folder_holders DIR
#       prints one line per process that holds DIR: "pid PID (COMMAND):
#       WHAT", and returns 1 when there is one, 0 when nobody holds it. A
#       process holds DIR when it has a file below DIR open (the instance
#       lock, a class object's lock, a log, a fifo), has a Unix socket bound
#       below it (a class object's socket), or is a program of the plant
#       (vantor, rilk, kksim, opcclient, lurkcon) whose working folder, pipe
#       folder or registry folder lies below it. Only the processes whose
#       /proc entries this user may read are seen.
#   run_keep_logs RUN RUNS
#       when RUN/logs holds a file and RUN/result does not say "passed" (the
#       run failed, or ended before it could say), moves RUN/logs, with
#       RUN/result when there is one, to RUNS/STAMP (STAMP from RUN/started,
#       else the time of the logs folder) and prints that folder; prints
#       nothing otherwise.
#   run_stamp
#       prints the stamp of a run that starts now (UTC).

# The programs of the plant, as /proc/PID/comm names them.
RUN_PLANT_PROGRAMS='^(vantor|rilk|kksim|opcclient|lurkcon)$'

run_stamp() {
    date -u +%Y%m%dT%H%M%SZ
}

# The command line of PID, its arguments separated by blanks.
run_command_of() {
    local text
    text=$(tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline") || text=""
    text=${text% }
    if [ -z "$text" ]; then text=$(cat "/proc/$1/comm" 2>/dev/null) || text="?"; fi
    printf '%s' "$text"
}

# "PID<TAB>WHAT" for each thing below DIR that some process holds: open
# files, bound Unix sockets (through their inode), working folders, and the
# pipe and registry folders of the plant's programs. DIR is canonical.
run_folder_held() {
    local dir=$1 p value
    # One find for every process's descriptors and working folder; a
    # process that ends meanwhile only makes find complain.
    {
        awk -v d="$dir" 'NR > 1 && NF >= 8 && ($8 == d || index($8, d "/") == 1) {
            print "socket:[" $7 "]\t" $8 }' /proc/net/unix 2>/dev/null
        echo "--"
        find /proc/[0-9]*/fd /proc/[0-9]*/cwd -maxdepth 1 -printf '%p\t%l\n' 2>/dev/null
    } | awk -F'\t' -v d="$dir" '
        $0 == "--" { fds = 1; next }
        !fds { socket[$1] = $2; next }
        {
            split($1, part, "/")
            pid = part[3]
            if (part[4] == "cwd") {
                if ($2 == d || index($2, d "/") == 1) print pid "\tcwd\t" $2
            } else if ($2 in socket) {
                print pid "\tsocket\t" socket[$2]
            } else if ($2 == d || index($2, d "/") == 1) {
                print pid "\tfile\t" $2
            }
        }'
    for p in $(run_plant_pids); do
        for value in $(tr '\0' '\n' 2>/dev/null <"/proc/$p/environ" |
            sed -n 's/^KOVA_\(PIPE\|REGISTRY\)_DIR=//p'); do
            value=$(realpath -m -- "$value" 2>/dev/null) || continue
            if [ "$value" = "$dir" ] || [[ "$value" == "$dir"/* ]]; then
                printf '%s\tenv\t%s\n' "$p" "$value"
            fi
        done
    done
}

# The processes of the plant's programs, one pid a line.
run_plant_pids() {
    grep -xE "$RUN_PLANT_PROGRAMS" /proc/[0-9]*/comm 2>/dev/null | sed -n 's|^/proc/\([0-9]*\)/comm:.*|\1|p'
}

run_folder_holders() {
    local dir pid kind what seen=" " found=1 comm
    dir=$(realpath -m -- "$1")
    while IFS=$'\t' read -r pid kind what; do
        [ "$pid" != "$$" ] && [ "$pid" != "${BASHPID:-$$}" ] || continue
        if [ "$kind" = cwd ] || [ "$kind" = env ]; then
            comm=$(cat "/proc/$pid/comm" 2>/dev/null) || continue
            [[ "$comm" =~ $RUN_PLANT_PROGRAMS ]] || continue
        fi
        [[ "$seen" == *" $pid "* ]] && continue
        seen+="$pid "
        case "$kind" in
        cwd) what="runs in $what" ;;
        env) what="uses $what as its pipe or registry folder" ;;
        socket) what="serves the socket $what" ;;
        *) what="holds ${what% (deleted)}" ;;
        esac
        echo "pid $pid ($(run_command_of "$pid")): $what"
        found=0
    done < <(run_folder_held "$dir")
    [ "$found" -ne 0 ]
}

run_keep_logs() {
    local run=$1 runs=$2 stamp dest n=1
    [ -d "$run/logs" ] || return 0
    # A run stopped while it laid its folder out left no log to keep.
    [ -n "$(ls -A "$run/logs" 2>/dev/null)" ] || return 0
    if [ -f "$run/result" ] && [ "$(head -n 1 "$run/result")" = passed ]; then return 0; fi
    stamp=$(head -n 1 "$run/started" 2>/dev/null) || stamp=""
    [[ "$stamp" =~ ^[0-9TZ]+$ ]] || stamp=$(date -u -r "$run/logs" +%Y%m%dT%H%M%SZ)
    dest=$runs/$stamp
    while [ -e "$dest" ]; do dest=$runs/$stamp-$((n++)); done
    mkdir -p "$runs"
    mv -- "$run/logs" "$dest"
    if [ -f "$run/result" ]; then mv -- "$run/result" "$dest/result"; fi
    echo "$dest"
}
