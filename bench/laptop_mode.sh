# SPDX-License-Identifier: MIT
# The --tablet-mode-only figures, sourced by bench/measure (which provides
# the scene: $work, $wl_env, $tavo, the compositor and wait_for): the daemon
# on the latency compositor with one emulated tablet-mode switch.
#   laptop_mode_figures   measures, leaving the figures in $laptop_*
#   laptop_mode_rows      prints the table rows
# In laptop mode the daemon must not run at all: over the quiet window
# /proc/PID/schedstat's count of times it was given a processor stays put
# (so no system call can have been made), and strace attached for a shorter
# window records nothing but the wait it found in progress.
quiet_seconds=${TAVO_BENCH_QUIET_SECONDS:-60}
strace_seconds=${TAVO_BENCH_STRACE_SECONDS:-10}
switch_bed=$build/bench/tavo_switch_bed

# runs PID: how often the scheduler has run it.
runs() { awk '{ print $3 }' "/proc/$1/schedstat"; }

# quiet_window PID RUN_SECONDS STRACE_SECONDS TRACE: how often the settled
# daemon PID runs in RUN_SECONDS ($quiet_runs), then its system calls in
# STRACE_SECONDS, traced into TRACE ($quiet_calls). The wait already in
# progress when strace attached shows as one line "<detached ...>" (or
# resumed, as restart_syscall): not a new call ($quiet_resumed).
quiet_window() {
    local before after
    before=$(runs "$1")
    sleep "$2"
    after=$(runs "$1")
    quiet_runs=$((after - before))
    timeout -s INT "$3" strace -qq -p "$1" -o "$4" 2>/dev/null || true
    quiet_calls=$(grep -Evc 'restart_syscall|<detached \.\.\.>$' "$4" || true)
    quiet_resumed=$(grep -Ec 'restart_syscall|<detached \.\.\.>$' "$4" || true)
}

laptop_mode_figures() {
    local pid i stamp turns flips=$work/flips
    start_compositor
    posture left
    coproc bed { "$switch_bed"; }
    started+=("$bed_PID")
    local testbed
    read -r testbed <&"${bed[0]}"
    # shellcheck disable=SC2154
    "${wl_env[@]}" "$testbed" LD_PRELOAD=libumockdev-preload.so.0 \
        "$tavo" --device "$work/sys/iio:device*" --sleep 500 --tablet-mode-only &
    pid=$!
    started+=("$pid")
    wait_for "(( \$(set_transforms) >= 1 ))"
    # Each flip at a random moment; "off" turns to normal, "on" runs a pass
    # at once, which turns to left again. One line a flip: state, write time.
    : >"$flips"
    turns=1
    for i in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16; do
        sleep "0.$((RANDOM % 400 + 100))"
        local state=on
        ((i % 2)) && state=off
        echo "$state" >&"${bed[1]}"
        read -r stamp <&"${bed[0]}"
        echo "$state $stamp" >>"$flips"
        ((++turns))
        wait_for "(( \$(set_transforms) >= $turns ))"
    done
    # Laptop mode again, and settled: nothing may run now.
    echo off >&"${bed[1]}"
    read -r stamp <&"${bed[0]}"
    ((++turns))
    wait_for "(( \$(set_transforms) >= $turns ))"
    sleep 1
    quiet_window "$pid" "$quiet_seconds" "$strace_seconds" "$work/laptop.strace"
    laptop_runs=$quiet_runs laptop_calls=$quiet_calls laptop_resumed=$quiet_resumed
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    exec {bed[1]}>&-
    wait "$bed_PID" 2>/dev/null || true
    stop_compositor
    # The k-th flip against the (k+1)-th set_transform (the first is the
    # turn to left at start-up): milliseconds, per kind of flip.
    awk -v flips="$flips" '
        BEGIN { while ((getline line < flips) > 0) { split(line, f, " "); kind[++n] = f[1]; sent[n] = f[2] } }
        /set_transform/ { if (++seen > 1 && seen - 1 <= n) printf "%s %.2f\n", kind[seen - 1], ($1 - sent[seen - 1]) / 1e6 }
    ' "$compositor_log" >"$work/laptop.latency"
    local off on
    off=$(awk '$1 == "off" { print $2 }' "$work/laptop.latency" | sort -n)
    on=$(awk '$1 == "on" { print $2 }' "$work/laptop.latency" | sort -n)
    laptop_off="$(median <<<"$off") / $(tail -n 1 <<<"$off") ms"
    laptop_on="$(median <<<"$on") / $(tail -n 1 <<<"$on") ms"
    laptop_flips=$(wc -l <"$work/laptop.latency")
}

laptop_mode_rows() {
    row "laptop mode: times run in ${quiet_seconds} s" "$laptop_runs" "" "" "0" \
        "/proc/PID/schedstat run count; --tablet-mode-only, switch off"
    row "  system calls in ${strace_seconds} s of it" "$laptop_calls" "" "" "0" \
        "strace -p; not counted: ${laptop_resumed} wait in progress at attach"
    row "switch off to set_transform normal" "$laptop_off" "" "" "" \
        "median / max of $((laptop_flips / 2)) flips; test compositor's clock"
    row "switch on to set_transform (a pass at once)" "$laptop_on" "" "" "" \
        "the same, back to the sensor's left; --sleep 500"
}
