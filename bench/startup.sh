#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Start-up's system calls and time, for one build or two side by side:
#   bench/startup.sh BUILD_DIR [OTHER_BUILD_DIR]
# Each build needs TAVO_BENCH=ON (the pass probe and exec_stamp). Rows:
# - a default run (X11 stubs, no runtime folder) on a held sysfs sensor
#   (links to the loopback interface's attributes): the daemon's own calls
#   from its exec to its first pass's pread64, under strace -f, the run
#   ended by its log; then two labelled folders on tmpfs (no udev), without
#   and with --tablet-mode-only (the pair found as the source);
# - under umockdev (a lid sensor that says nothing and, with two folders, a
#   base sensor only udev places), --oneshot: the calls from exec to the
#   first axis open, with one or two folders, with and without
#   --mount-matrix, and the whole run of two folders with --tablet-mode-only
#   (the display's placed by udev too: the pair). umockdev's preload wraps
#   every path call, so only differences between builds count;
# - time: the probe's own wall time (children's taken out) and CPU time to
#   the first pass of a default run on tmpfs files (mark 2: 1 is start-up's
#   open), and to the first axis open under umockdev with two folders;
#   medians of TAVO_BENCH_STARTUP_RUNS (21) runs, the builds alternated.
set -euo pipefail
builds=()
for dir in "$@"; do builds+=("$(cd "$dir" && pwd)"); done
((${#builds[@]} >= 1)) || { echo "usage: bench/startup.sh BUILD_DIR [OTHER_BUILD_DIR]" >&2; exit 2; }
runs=${TAVO_BENCH_STARTUP_RUNS:-21}
for tool in strace umockdev-run perl; do
    command -v "$tool" >/dev/null || { echo "bench/startup.sh needs $tool" >&2; exit 1; }
done

work=$(mktemp -d /dev/shm/tavo-startup.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/x11" "$work/sysfs/iio:device0" "$work/tmpfs/iio:device0"
ln -s /sys/class/net/lo/ifindex "$work/sysfs/iio:device0/in_accel_x_raw"
ln -s /sys/class/net/lo/mtu "$work/sysfs/iio:device0/in_accel_y_raw"
ln -s /sys/class/net/lo/addr_len "$work/sysfs/iio:device0/in_accel_z_raw"
axes() { printf '0\n' >"$1/in_accel_x_raw"; printf -- '-1000\n' >"$1/in_accel_y_raw"; printf '0\n' >"$1/in_accel_z_raw"; }
axes "$work/tmpfs/iio:device0"
for n in 0 1; do mkdir -p "$work/pair/iio:device$n" && axes "$work/pair/iio:device$n"; done
echo accel-display >"$work/pair/iio:device0/label"
echo accel-base >"$work/pair/iio:device1/label"
cat >"$work/x11/pidof" <<'EOF'
#!/bin/bash
[[ $1 == Xorg ]] && echo 4242
exit 0
EOF
cat >"$work/x11/xrandr" <<'EOF'
#!/bin/bash
((${#} == 0)) && echo 'eDP-1 connected primary 1920x1080+0+0 (normal left inverted right x axis y axis) 309mm x 174mm'
exit 0
EOF
printf '#!/bin/bash\n' >"$work/x11/xinput"
chmod +x "$work"/x11/*
# A shell's background job ignores SIGINT, which tavo then leaves alone:
# the runs start with the stop signals as a session gives them.
# shellcheck disable=SC2016 # perl's code, not the shell's
x11_env=(perl -e '$SIG{INT} = $SIG{QUIT} = "DEFAULT"; exec @ARGV' -- env -i "PATH=$work/x11:/usr/bin:/bin")

# umockdev_file COUNT [DISPLAY_TOO]: the test bed's description.
umockdev_file() {
    local file=$work/umockdev-$1${2:+-display} n acpi
    : >"$file"
    for ((n = 0; n < $1; ++n)); do
        acpi=KIOX010A
        ((n == 0)) || acpi=KIOX020A
        {
            echo "P: /devices/pci0000:00/0000:00:15.1/i2c_designware.1/i2c-2/i2c-$acpi:00/iio:device$n"
            echo "N: iio:device$n"
            printf 'E: SUBSYSTEM=iio\nE: DEVTYPE=iio_device\n'
            if ((n == 0)); then [[ -z ${2:-} ]] || echo "E: ACCEL_LOCATION=display"; else echo "E: ACCEL_LOCATION=base"; fi
            printf 'A: name=%s:00\nA: in_accel_x_raw=0\nA: in_accel_y_raw=-1000\nA: in_accel_z_raw=0\n\n' "$acpi"
        } >>"$file"
    done
    echo "$file"
}
one=$(umockdev_file 1)
two=$(umockdev_file 2)
pair=$(umockdev_file 2 display)

# own_calls LOG MARKS: the first process's calls until its x axis file has
# been marked MARKS times (opened, or its held descriptor read); 0: to the end.
own_calls() {
    awk -v need="$2" -v mark=in_accel_x_raw '
        NR == 1 { main = $1 }
        $1 != main || $2 ~ /^(---|\+\+\+|<\.\.\.)/ { next }
        { name = $2; sub(/\(.*/, "", name) }
        name == "openat" && index($0, mark "\"") { ++marks; xfd = $NF }
        name == "pread64" && $2 == "pread64(" xfd "," { ++marks }
        need > 0 && marks >= need { done = 1; exit }
        { ++calls }
        END { print (need > 0 && !done) ? "-" : calls }' "$1"
}

# daemon_calls TAVO FOLDER MARKS ARGS...: a default run's calls to its first pass.
daemon_calls() {
    local tavo=$1 folder=$2 marks=$3 log=$work/strace.log pid i
    shift 3
    rm -f "$log"
    "${x11_env[@]}" strace -f -qq -o "$log" "$tavo" --device "$folder/iio:device*" --sleep 200 "$@" >/dev/null 2>&1 &
    pid=$!
    for ((i = 0; i < 400; ++i)); do
        [[ -s $log && $(own_calls "$log" "$marks") != - ]] && break
        sleep 0.05
    done
    # The log's first line is the daemon's: strace outlives a signal of its own.
    kill "$(awk '{ print $1; exit }' "$log")" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    own_calls "$log" "$marks"
}

# umockdev_calls TAVO FILE MARKS ARGS...: a --oneshot run's calls under umockdev.
umockdev_calls() {
    local tavo=$1 file=$2 marks=$3 log=$work/umockdev.log
    shift 3
    rm -f "$log"
    "${x11_env[@]}" strace -f -qq -o "$log" umockdev-run -d "$file" -- "$tavo" --oneshot \
        --device '/sys/bus/iio/devices/iio:device*' "$@" >/dev/null 2>&1 || true
    # The daemon's lines from its exec on: umockdev-run's own come first.
    awk -v tavo="$tavo" 'pid == "" && index($0, "execve(\"" tavo "\"") { pid = $1 } pid != "" && $1 == pid' \
        "$log" >"$log.own"
    own_calls "$log.own" "$marks"
}

row() { printf '%-62s' "$1"; shift; printf ' %14s' "$@"; printf '\n'; }
header=("figure")
for build in "${builds[@]}"; do header+=("$(basename "$(dirname "$build")")/$(basename "$build")"); done
row "${header[@]}"
declare -A figures
for build in "${builds[@]}"; do
    tavo=$build/src/tavo
    figures[$build,sysfs]=$(daemon_calls "$tavo" "$work/sysfs" 2)
    figures[$build,pair]=$(daemon_calls "$tavo" "$work/pair" 2)
    figures[$build,tablet]=$(daemon_calls "$tavo" "$work/pair" 2 --tablet-mode-only)
    figures[$build,u1]=$(umockdev_calls "$tavo" "$one" 1)
    figures[$build,u2]=$(umockdev_calls "$tavo" "$two" 1)
    figures[$build,u1m]=$(umockdev_calls "$tavo" "$one" 1 --mount-matrix)
    figures[$build,u2m]=$(umockdev_calls "$tavo" "$two" 1 --mount-matrix)
    figures[$build,u2t]=$(umockdev_calls "$tavo" "$pair" 0 --tablet-mode-only)
done
show() {
    local label=$1 key=$2 values=() build
    for build in "${builds[@]}"; do values+=("${figures[$build,$key]}"); done
    row "$label" "${values[@]}"
}
show "calls, exec to first pass, held sysfs, default run" sysfs
show "calls, the same, two labelled folders (tmpfs)" pair
show "calls, the same, --tablet-mode-only (the pair)" tablet
show "calls under umockdev, exec to axis open, 1 folder" u1
show "calls under umockdev, the same, 2 folders (udev asked)" u2
show "calls under umockdev, 1 folder, --mount-matrix" u1m
show "calls under umockdev, 2 folders, --mount-matrix" u2m
show "calls under umockdev, 2 folders, --tablet-mode-only, whole run" u2t

# --- time -------------------------------------------------------------------
# probe_line BUILD MARK RUNNER...: the probe's report of one run ended at MARK.
probe_line() {
    local build=$1 mark=$2
    shift 2
    rm -f "$work/report"
    "${x11_env[@]}" LD_PRELOAD="$build/bench/libtavo_pass_probe.so" TAVO_PROBE_MARK=in_accel_x_raw \
        TAVO_PROBE_STARTUP_MARK="$mark" TAVO_PROBE_FROM="$mark" TAVO_PROBE_TO="$mark" TAVO_PROBE_EXIT=1 \
        TAVO_PROBE_REPORT="$work/report" "$@" >/dev/null 2>&1 || true
    cat "$work/report" 2>/dev/null || true
}
: >"$work/times"
for ((i = 0; i < runs; ++i)); do
    for build in "${builds[@]}"; do
        stamp=$build/bench/tavo_exec_stamp
        echo "$build default $(probe_line "$build" 2 "$stamp" "$build/src/tavo" --device "$work/tmpfs/iio:device*" \
            --sleep 200)" >>"$work/times"
        echo "$build udev $(probe_line "$build" 1 umockdev-run -d "$two" -- "$stamp" "$build/src/tavo" --oneshot \
            --device '/sys/bus/iio/devices/iio:device*')" >>"$work/times"
    done
done
# median BUILD KIND FIELD: in µs; own wall is startup_wall_ns less startup_child_ns.
median() {
    awk -v build="$1" -v kind="$2" -v field="$3" '
        $1 == build && $2 == kind {
            for (i = 3; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
            print (field == "wall" ? v["startup_wall_ns"] - v["startup_child_ns"] : v["startup_cpu_ns"]) / 1000
        }' "$work/times" | sort -n | awk '{ v[NR] = $1 } END { printf "%.0f", v[int((NR + 1) / 2)] }'
}
for kind in default udev; do
    values=()
    for build in "${builds[@]}"; do values+=("$(median "$build" "$kind" wall) / $(median "$build" "$kind" cpu)"); done
    case $kind in
        default) row "own wall / CPU us, exec to first pass (tmpfs), default" "${values[@]}" ;;
        udev) row "own wall / CPU us, exec to axis open, umockdev, 2 folders" "${values[@]}" ;;
    esac
done
