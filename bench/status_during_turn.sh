#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How long `tavoctl status` takes while a turn is held up: the compositor
# stopped (SIGSTOP) while it is to answer the turn, and a before-hook that
# sleeps. Each is 10 answers, exec to exit, timed from this shell.
#   bench/status_during_turn.sh BUILD_DIR [OTHER_TAVO]
# OTHER_TAVO: another tavo binary (a build before a change) measured the
# same way, with the same tavoctl and compositor. An answer that does not
# say "turning" (none came, or the daemon ended) is counted as missing; the
# compositor is stopped for 3 s at most, within the 5 s its silence is given.
set -euo pipefail
build=$(cd "$1" && pwd)
other=${2:-}
tavoctl=$build/src/tavoctl
compositor=$build/bench/tavo_latency_compositor

work=$(mktemp -d /dev/shm/tavo-status.XXXXXX)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill -CONT "$pid" 2>/dev/null || true
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

device=$work/sys/iio:device0
mkdir -p "$device" "$work/bin"
mkdir -m 700 "$work/run"
posture() { printf '%s\n' "$1" >"$device/in_accel_x_raw"; printf '%s\n' "$2" >"$device/in_accel_y_raw"; printf '0\n' >"$device/in_accel_z_raw"; }
printf '#!/bin/sh\nexit 1\n' >"$work/bin/pidof" # neither sway nor X
chmod +x "$work/bin/pidof"
socket=$work/wayland-bench
status() { env -i "XDG_RUNTIME_DIR=$work/run" "$tavoctl" status 2>/dev/null || true; }
wait_for() {
    local i
    for ((i = 0; i < 1000; ++i)); do
        eval "$1" && return 0
        sleep 0.01
    done
    echo "bench/status_during_turn.sh: timed out waiting for: $1" >&2
    exit 1
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# answers TAVO CASE: "median max missing" of 10 answers, in microseconds.
answers() {
    local tavo=$1 case=$2 hook pid compositor_pid i t0 out times=() missing=0
    rm -rf "$work/run/tavo" "$work/held" "$socket" "$work/compositor.log"
    "$compositor" "$socket" "$work/compositor.log" eDP-1 &
    compositor_pid=$!
    pids+=("$compositor_pid")
    wait_for "[[ -S $socket ]]"
    if [[ $case == stopped ]]; then
        hook="kill -STOP $compositor_pid; touch $work/held"
    else
        hook="touch $work/held; sleep 3"
    fi
    posture 0 -1000
    env -i "PATH=$work/bin:/usr/bin:/bin" "WAYLAND_DISPLAY=$socket" "XDG_RUNTIME_DIR=$work/run" \
        "$tavo" --device "$work/sys/iio:device*" --sleep 50 --beforehooks "$hook" 2>/dev/null &
    pid=$!
    pids+=("$pid")
    wait_for "status | grep -q unlocked"
    posture 1000 0
    wait_for "[[ -e $work/held ]]"
    # Stopped: once the hook has ended, the turn waits for the compositor.
    if [[ $case == stopped ]]; then
        wait_for "! pgrep -P $pid >/dev/null"
    fi
    for ((i = 0; i < 10; ++i)); do
        t0=$(date +%s%N)
        out=$(status)
        times+=($((($(date +%s%N) - t0) / 1000)))
        [[ $out == *turning* ]] || missing=$((missing + 1))
    done
    kill -CONT "$compositor_pid"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    kill "$compositor_pid"
    wait "$compositor_pid" 2>/dev/null || true
    echo "$(printf '%s\n' "${times[@]}" | median) $(printf '%s\n' "${times[@]}" | sort -n | tail -n 1) $missing"
}

printf '%-40s %12s %12s %8s\n' "tavoctl status during a turn" "median us" "max us" "missing"
for binary in "$build/src/tavo" ${other:+"$other"}; do
    for case in stopped hook; do
        read -r med max missing < <(answers "$binary" "$case")
        label="compositor stopped"
        [[ $case == hook ]] && label="before-hook sleeping"
        [[ $binary != "$build/src/tavo" ]] && label="$label (other)"
        printf '%-40s %12s %12s %8s\n' "$label" "$med" "$max" "$missing"
    done
done
