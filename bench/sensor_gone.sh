# SPDX-License-Identifier: MIT
# The figures of an accelerometer that goes and comes back, sourced by
# bench/measure after laptop_mode.sh (which provides runs, quiet_window):
# the daemon on the X11 stubs and an emulated sensor under /sys
# (bench/iio_bed_tool.cpp), which udev's remove takes away and udev's add
# brings back.
#   sensor_gone_figures   measures, leaving the figures in $gone_*
#   sensor_gone_rows      prints the table rows
# While the sensor is missing the daemon must not run at all: the
# scheduler's run count stays put over the window (TAVO_BENCH_GONE_SECONDS,
# default 30), and strace attached for as long records nothing but the wait
# it found in progress. A steady pass with udev's monitor open is set beside
# the same pass without it (the test bed's folder named by its own path,
# which is not under /sys).
gone_seconds=${TAVO_BENCH_GONE_SECONDS:-30}
iio_bed=$build/bench/tavo_iio_bed

# calls_per_pass PID: strace -p for 3 s; system calls per pass, a pass being
# three reads of the held axis files.
calls_per_pass() {
    timeout -s INT 3 strace -qq -p "$1" -o "$work/gone_pass.strace" 2>/dev/null || true
    awk '/^pread64\(/ { ++reads } !/restart_syscall|<detached/ { ++calls }
        END { if (reads < 3) print "-"; else printf "%.2f\n", calls / (reads / 3) }' "$work/gone_pass.strace"
}

sensor_gone_figures() {
    local pid plain_pid bed_dir sent line
    coproc iio_bed_process { env -i LD_PRELOAD=libumockdev-preload.so.0 "$iio_bed"; }
    started+=("$iio_bed_process_PID")
    read -r line <&"${iio_bed_process[0]}"
    bed_dir=${line#UMOCKDEV_DIR=}
    local bed_env=("${x11_env[@]}" "$line" LD_PRELOAD=libumockdev-preload.so.0)
    rm -f "$work/xrandr.log"
    "${bed_env[@]}" "$tavo" --device "/sys/bus/iio/devices/iio:device*" --sleep 50 2>"$work/gone.err" &
    pid=$!
    started+=("$pid")
    "${bed_env[@]}" "$tavo" --device "$bed_dir/sys/bus/iio/devices/iio:device*" --sleep 50 2>/dev/null &
    plain_pid=$!
    started+=("$plain_pid")
    sleep 1
    gone_pass_monitor=$(calls_per_pass "$pid")
    gone_pass_plain=$(calls_per_pass "$plain_pid")
    # libudev and its monitor, loaded by the run under /sys only.
    gone_hwm_monitor=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
    gone_hwm_plain=$(awk '/^VmHWM/ { print $2 }' "/proc/$plain_pid/status")
    kill "$plain_pid"
    wait "$plain_pid" 2>/dev/null || true

    echo remove >&"${iio_bed_process[1]}"
    read -r line <&"${iio_bed_process[0]}"
    wait_for "grep -q 'is gone' '$work/gone.err'"
    sleep 1
    quiet_window "$pid" "$gone_seconds" "$gone_seconds" "$work/gone.strace"
    gone_runs=$quiet_runs gone_calls=$quiet_calls gone_resumed=$quiet_resumed

    # Back, on its left side: udev's add to the turn's xrandr.
    sent=$(date +%s%N)
    echo add >&"${iio_bed_process[1]}"
    read -r line <&"${iio_bed_process[0]}"
    wait_for "[[ -s '$work/xrandr.log' ]]"
    gone_back_us=$((($(date +%s%N) - sent) / 1000))
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    exec {iio_bed_process[1]}>&-
    wait "$iio_bed_process_PID" 2>/dev/null || true
}

sensor_gone_rows() {
    row "sensor gone: times run in ${gone_seconds} s" "$gone_runs" "" "" "0" \
        "/proc/PID/schedstat run count; udev's remove, the monitor open"
    row "  system calls in ${gone_seconds} s of it" "$gone_calls" "" "" "0" \
        "strace -p; not counted: ${gone_resumed} wait in progress at attach"
    row "system calls per pass, udev monitor open" "$gone_pass_monitor" "" "" "$gone_pass_plain" \
        "strace -p 3 s, --sleep 50, emulated sensor under /sys; target: the same without the monitor"
    row "VmHWM, udev monitor open" "${gone_hwm_monitor} KiB" "" "" "report" \
        "the same run; ${gone_hwm_plain} KiB without the monitor (both under umockdev's preload)"
    row "udev's add to the turn (xrandr)" "${gone_back_us} us" "" "" "a pass at once" \
        "one return, in a tilted posture; the bench's clock, polled every 10 ms"
}
