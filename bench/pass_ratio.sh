#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One figure: the CPU of tavo's steady pass on held sysfs over that of the
# physical limit of a poller, a C loop of three preads and a ppoll
# (bench/pass_variants.c held), measured side by side in one run.
#   bench/pass_ratio.sh BUILD_DIR [OTHER_TAVO]
# OTHER_TAVO: another tavo binary (a build before a change) run beside the
# two in the same way, so that a step's effect is measured in the same run.
#   TAVO_BENCH_RATIO_SECONDS   the window of each repetition (default 20)
#   TAVO_BENCH_RATIO_REPEATS   the repetitions (default 3)
#   TAVO_BENCH_RATIO_COPIES    copies of each in a repetition (default 4)
# Both run at --sleep 500 (500 ms between passes), at the same time: copy N
# of each pinned to the Nth of the last COPIES cores, so that the machine's
# noise on a core falls on both alike and no two copies of one share a
# core's caches; on a core their wakeups are a third of a period apart. Per pass is the CPU time the
# kernel charged (/proc/PID/schedstat, field 1) over the times it ran
# (field 3), summed over the copies, after a 3 s warm-up. tavo runs as a session starts it: X11 stubs, its control socket
# listening in a private runtime folder, no client.
set -euo pipefail
build=$(cd "$1" && pwd)
tavo=$build/src/tavo
other=${2:-}
variants=$build/bench/tavo_pass_variants
seconds=${TAVO_BENCH_RATIO_SECONDS:-20}
repeats=${TAVO_BENCH_RATIO_REPEATS:-3}
copies=${TAVO_BENCH_RATIO_COPIES:-4}

work=$(mktemp -d /dev/shm/tavo-ratio.XXXXXX)
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The sensor: attributes of the loopback interface, which every kernel has.
device=$work/sysfs/iio:device0
mkdir -p "$device" "$work/x11" "$work/state"
for ((c = 0; c < copies; ++c)); do mkdir -p -m 700 "$work/run/$c" "$work/run/other$c"; done
ln -s /sys/class/net/lo/ifindex "$device/in_accel_x_raw"
ln -s /sys/class/net/lo/mtu "$device/in_accel_y_raw"
ln -s /sys/class/net/lo/addr_len "$device/in_accel_z_raw"
files=("$device/in_accel_x_raw" "$device/in_accel_y_raw" "$device/in_accel_z_raw")
printf '#!/bin/bash\n[[ $1 == Xorg ]] && echo 4242\nexit 0\n' >"$work/x11/pidof"
cat >"$work/x11/xrandr" <<'EOF'
#!/bin/bash
(($# == 0)) && echo 'eDP-1 connected primary 1920x1080+0+0 (normal left inverted right x axis y axis) 309mm x 174mm'
exit 0
EOF
printf '#!/bin/bash\n' >"$work/x11/xinput"
chmod +x "$work"/x11/*

# The cores: the last COPIES this shell may use.
mapfile -t cores < <(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
    awk -F- '{ if (NF == 2) for (c = $1; c <= $2; ++c) print c; else print $1 }' | tail -n "$copies")
((${#cores[@]} == copies)) || { echo "bench/pass_ratio.sh: fewer than $copies cores" >&2; exit 1; }

schedstat() { awk '{ print $1, $3 }' "/proc/$1/schedstat"; }
# The schedstat readings of the PIDS, one line each.
readings() {
    local pid
    for pid in "$@"; do schedstat "$pid"; done
}
sum() { awk '{ ns += $1; runs += $2 } END { print ns, runs }'; }

# Starts a copy of tavo binary $1 on core $2 with runtime folder $3.
start_tavo() {
    env -i "PATH=$work/x11:/usr/bin:/bin" "XDG_RUNTIME_DIR=$3" "XDG_STATE_HOME=$work/state" \
        taskset -c "$2" "$1" --device "$work/sysfs/iio:device*" --sleep 500 2>/dev/null &
}
# Microseconds a pass and passes, from the summed readings before and after.
figure() {
    awk -v b="$1" -v a="$2" 'BEGIN { split(b, x, " "); split(a, y, " "); printf "%.2f %d\n", (y[1] - x[1]) / (y[2] - x[2]) / 1000, y[2] - x[2] }'
}

ratios=() others=()
for ((r = 0; r < repeats; ++r)) do
    tavos=() loops=() olds=()
    # A third of a period apart, so that no subject's wakeup follows
    # another's on its core with the caches still warm from it; the first to
    # start changes from one repetition to the next.
    for ((k = 0; k < 3; ++k)); do
        for ((c = 0; c < copies; ++c)); do
            case $(((k + r) % 3)) in
                0) start_tavo "$tavo" "${cores[c]}" "$work/run/$c"; tavos+=($!) ;;
                1) taskset -c "${cores[c]}" "$variants" held 500 "${files[@]}" & loops+=($!) ;;
                2) [[ -z $other ]] || { start_tavo "$other" "${cores[c]}" "$work/run/other$c"; olds+=($!); } ;;
            esac
        done
        sleep 0.167
    done
    pids=("${tavos[@]}" "${loops[@]}" "${olds[@]}")
    sleep 3
    tavo_before=$(readings "${tavos[@]}" | sum) loop_before=$(readings "${loops[@]}" | sum)
    [[ -z $other ]] || other_before=$(readings "${olds[@]}" | sum)
    sleep "$seconds"
    tavo_after=$(readings "${tavos[@]}" | sum) loop_after=$(readings "${loops[@]}" | sum)
    [[ -z $other ]] || other_after=$(readings "${olds[@]}" | sum)
    kill "${pids[@]}"
    wait "${pids[@]}" 2>/dev/null || true
    pids=()
    read -r t passes < <(figure "$tavo_before" "$tavo_after")
    read -r l _ < <(figure "$loop_before" "$loop_after")
    ratio=$(awk -v t="$t" -v l="$l" 'BEGIN { printf "%.3f\n", t / l }')
    ratios+=("$ratio")
    line="repetition $((r + 1)): tavo ${t} us, C loop ${l} us a pass ($passes passes of tavo): ${ratio}x"
    if [[ -n $other ]]; then
        read -r o _ < <(figure "$other_before" "$other_after")
        others+=("$(awk -v o="$o" -v l="$l" 'BEGIN { printf "%.3f\n", o / l }')")
        line+="; the other tavo ${o} us: ${others[-1]}x"
    fi
    echo "$line"
done
summary() { # NAME RATIOS...
    local name=$1
    shift
    printf '%s\n' "$@" | sort -n | awk -v name="$name" '{ v[NR] = $1 }
        END { printf "%s / C loop of three preads and a ppoll: %.2fx [%.2f-%.2f], median of %d\n", name, v[int((NR + 1) / 2)], v[1], v[NR], NR }'
}
summary tavo "${ratios[@]}"
[[ -z $other ]] || summary "the other tavo" "${others[@]}"
