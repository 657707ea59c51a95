# SPDX-License-Identifier: MIT
# The --tablet-mode-only figures, sourced by bench/measure (which provides
# the scene: $work, $wl_env, $tavo, the compositor and wait_for): the daemon
# on the latency compositor with one emulated tablet-mode switch.
#   laptop_mode_figures   measures, leaving the figures in $laptop_*
#   laptop_mode_rows      prints the table rows
# In laptop mode the daemon must not run at all: over the quiet window
# /proc/PID/schedstat's count of times it was given a processor stays put
# (so no system call can have been made), and strace attached for a shorter
# window records nothing but the wait it found in progress. With the hinge
# as the source (bench/tablet_sources.sh's folders, sourced before) its
# readings, one a --sleep on their own timer, are a laptop's only wake-ups,
# and none come while locked; in tablet mode the passes read it.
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
    hinge_figures
}

# The hinge on the X11 stubs with a control socket of its own.
hinge_env=(env -i "PATH=$work/x11:/usr/bin:/bin" "XDG_RUNTIME_DIR=$work/hinge-run" "XDG_STATE_HOME=$work/hinge-state")
hinge_status() { "${hinge_env[@]}" "$tavoctl" status 2>/dev/null; }

# hinge_daemon FOLDER MODE: tavo on the hinge folder FOLDER, --sleep 500,
# waited for until its status ends in MODE; its pid in $pid.
hinge_daemon() {
    "${hinge_env[@]}" "$tavo" --device "$work/$1/iio:device*" --sleep 500 \
        --tablet-mode-only --tablet-mode-source hinge &
    pid=$!
    started+=("$pid")
    wait_for "hinge_status | grep -q '$2\$'"
    sleep 1
}

hinge_figures() {
    local pid
    mkdir -p -m 700 "$work/hinge-run" "$work/hinge-state"
    hinge_daemon hinge-tablet 'tablet mode (hinge 250 degrees)'
    quiet_window "$pid" "$quiet_seconds" "$strace_seconds" "$work/hinge-tablet.strace"
    hinge_tablet_runs=$quiet_runs hinge_tablet_calls=$quiet_calls
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    hinge_daemon hinge-laptop 'laptop mode (hinge 90 degrees)'
    quiet_window "$pid" "$quiet_seconds" "$strace_seconds" "$work/hinge.strace"
    hinge_runs=$quiet_runs hinge_calls=$quiet_calls
    hinge_readings=$(grep -c 'in_angl0_raw' "$work/hinge.strace" || true)
    "${hinge_env[@]}" "$tavoctl" lock >/dev/null
    sleep 1
    quiet_window "$pid" "$quiet_seconds" "$strace_seconds" "$work/hinge-locked.strace"
    hinge_locked_runs=$quiet_runs hinge_locked_calls=$quiet_calls hinge_locked_resumed=$quiet_resumed
    kill "$pid"
    wait "$pid" 2>/dev/null || true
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
    row "hinge as a laptop: times run in ${quiet_seconds} s" "$hinge_runs" "" "" "$((quiet_seconds * 2))" \
        "/proc/PID/schedstat run count; --tablet-mode-source hinge, 90 degrees, --sleep 500"
    row "  system calls in ${strace_seconds} s of it" "$hinge_calls" "" "" "" \
        "strace -p: $hinge_readings readings of the hinge's file (tmpfs), each with its wait"
    row "hinge as a laptop, locked: times run" "$hinge_locked_runs" "" "" "0" \
        "the same after tavoctl lock, ${quiet_seconds} s"
    row "  system calls in ${strace_seconds} s of it" "$hinge_locked_calls" "" "" "0" \
        "strace -p; not counted: ${hinge_locked_resumed} wait in progress at attach"
    row "hinge as a tablet: times run in ${quiet_seconds} s" "$hinge_tablet_runs" "" "" "$((quiet_seconds * 2))" \
        "the same at 250 degrees: the passes, each reading the hinge first"
    row "  system calls in ${strace_seconds} s of it" "$hinge_tablet_calls" "" "" "" "strace -p; tmpfs"
}
