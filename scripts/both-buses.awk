# Whether both buses wrote a controller's output pool, from kksim's write
# lines ("write NODE POOL RANGE LENGTH HEX BUS TIME", TIME in UTC with
# milliseconds), for scripts/soak. Per controller and pool it counts
#   - the 10 s windows (of the clock: 12:00:00-12:00:10, ...) in which
#     writes came on both buses, and
#   - the pairs of writes on different buses less than 100 ms apart, and
#   - the writes that come back to a bus within 300 ms after the other bus
#     wrote (A, B, A): both rilk writing the pool at once. A hand-over,
#     however quick, changes the bus once; only two writers go back.
# Each is counted at a hand-over or outside one. A hand-over runs from a
# kill of a rilk to 2 s after it, or from the start of a stall (a rilk
# stopped) to 2 s after its end: the file `handovers` has one "FROM TO WHAT
# ..." a line, FROM and TO the kill's time or the stall's start and end in
# ms since the epoch. A pair is at a hand-over when its later write came in
# one; a window when each change of bus in it (a write on the other bus than
# the write before it in the window) came in one.
#
#   awk -f scripts/both-buses.awk -v handovers=FILE KKSIM-OUTPUT
#
# Prints the three lines of counts, then "breaches N": the writes that came
# back to a bus, at a hand-over or not, each a breach. Write lines without a time of this form are
# left out.

# "2026-12-12T10:11:12.345Z" in ms since the epoch; -1 when it is not such
# a time.
function epoch_ms(t,    y, m, d, era, yoe, doy, doe, days) {
    if (t !~ /^[0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9][0-9][0-9]Z$/)
        return -1
    y = substr(t, 1, 4) + 0; m = substr(t, 6, 2) + 0; d = substr(t, 9, 2) + 0
    # Days from 1970-01-01 in the proleptic Gregorian calendar, the year
    # counted from March.
    if (m <= 2) y--
    era = int(y / 400)
    yoe = y - era * 400
    doy = int((153 * (m > 2 ? m - 3 : m + 9) + 2) / 5) + d - 1
    doe = yoe * 365 + int(yoe / 4) - int(yoe / 100) + doy
    days = era * 146097 + doe - 719468
    return (((days * 24 + substr(t, 12, 2)) * 60 + substr(t, 15, 2)) * 60 + substr(t, 18, 2)) * 1000 + substr(t, 21, 3)
}
function at_handover(ms,    i) {
    for (i = 1; i <= events; i++)
        if (ms >= eventFrom[i] && ms <= eventTo[i] + 2000) return 1
    return 0
}
# The window of `key` ends: counted when both buses wrote in it.
function close_window(key) {
    if (!(key in win)) return
    if (winBus[key, 1] && winBus[key, 2]) {
        if (winOutside[key]) windowsOut[key]++
        else windowsAt[key]++
    }
    delete winBus[key, 1]
    delete winBus[key, 2]
    winOutside[key] = 0
}
function listing(at, out,    i, j, k, n, sorted, part, text) {
    n = 0
    for (k in keys) sorted[++n] = k
    for (i = 2; i <= n; i++)
        for (j = i; j > 1 && sorted[j] < sorted[j - 1]; j--) { k = sorted[j]; sorted[j] = sorted[j - 1]; sorted[j - 1] = k }
    text = ""
    for (i = 1; i <= n; i++) {
        k = sorted[i]
        if (at[k] + out[k] == 0) continue
        split(k, part, SUBSEP)
        text = text (text == "" ? "" : "; ") "controller " part[1] " pool " part[2] ": " (at[k] + 0) " at a hand-over, " (out[k] + 0) " outside"
    }
    return text == "" ? "" : " (" text ")"
}
function listing_of(counts,    k, part, text) {
    text = ""
    for (k in counts) {
        if (counts[k] == 0) continue
        split(k, part, SUBSEP)
        text = text (text == "" ? "" : "; ") "controller " part[1] " pool " part[2] ": " counts[k]
    }
    return text == "" ? "" : " (" text ")"
}
BEGIN {
    events = 0
    if (handovers != "")
        while ((getline line < handovers) > 0) {
            split(line, f, " ")
            if (f[1] ~ /^[0-9]+$/ && f[2] ~ /^[0-9]+$/) {
                eventFrom[++events] = f[1] + 0
                eventTo[events] = f[2] + 0
            }
        }
}
$1 == "write" && NF >= 8 && $7 ~ /^[12]$/ {
    ms = epoch_ms($8)
    if (ms < 0) next
    key = $2 SUBSEP $3
    keys[key] = 1
    bus = $7 + 0
    w = int(ms / 10000)
    if (!(key in win) || win[key] != w) {
        close_window(key)
        win[key] = w
    } else if (bus != lastBus[key] && !at_handover(ms)) {
        winOutside[key] = 1
    }
    winBus[key, bus] = 1
    lastBus[key] = bus
    # The writes of the other bus less than 100 ms before this one.
    for (i = count[key]; i >= 1 && ms - wrote[key, i] < 100; i--) {
        if (wroteBus[key, i] == bus) continue
        if (at_handover(ms)) pairsAt[key]++
        else pairsOut[key]++
    }
    # Back on this bus within 300 ms after the other bus wrote.
    n = count[key]
    if (n >= 2 && wroteBus[key, n] != bus && wroteBus[key, n - 1] == bus && ms - wrote[key, n - 1] < 300)
        back[key]++
    count[key]++
    wrote[key, count[key]] = ms
    wroteBus[key, count[key]] = bus
}
END {
    for (k in keys) {
        close_window(k)
        totalWindowsAt += windowsAt[k]; totalWindowsOut += windowsOut[k]
        totalPairsAt += pairsAt[k]; totalPairsOut += pairsOut[k]
        totalBack += back[k]
    }
    printf "soak: 10 s windows with writes on both buses at a hand-over %d, outside %d%s\n", totalWindowsAt, totalWindowsOut, listing(windowsAt, windowsOut)
    printf "soak: writes on both buses less than 100 ms apart at a hand-over %d, outside %d%s\n", totalPairsAt, totalPairsOut, listing(pairsAt, pairsOut)
    printf "soak: writes back on a bus within 300 ms after the other bus wrote (both writing at once) %d%s\n", totalBack, listing_of(back)
    printf "breaches %d\n", totalBack
}
