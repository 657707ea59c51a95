# SPDX-License-Identifier: MIT
# The --follow-screen-power figures, sourced by bench/measure (which provides
# the scene: $work, $wl_env, $tavo, the latency compositor, wait_for, median,
# $quiet_seconds, $strace_seconds and quiet_window from laptop_mode.sh): the
# daemon on the latency compositor, whose screen SIGUSR2 switches off and on
# again.
#   screen_off_figures   measures, leaving the figures in $screen_off_*
#   screen_off_rows      prints the table rows
# While the screen is off the daemon must not run at all: the scheduler's run
# count stays put over the quiet window, and strace attached for a shorter
# window records nothing but the wait it found in progress.
screen_off_env=("${wl_env[@]}" "XDG_RUNTIME_DIR=$work/run")
screen_status() { env -i "XDG_RUNTIME_DIR=$work/run" "$tavoctl" status 2>/dev/null; }

screen_off_figures() {
    local pid i sent on_times=() turns
    rm -rf "$work/run/tavo"
    start_compositor
    posture left
    "${screen_off_env[@]}" "$tavo" --device "$work/sys/iio:device*" --sleep 500 --follow-screen-power &
    pid=$!
    started+=("$pid")
    wait_for "(( \$(set_transforms) >= 1 ))"
    turns=1
    # Off, tilted, on: the turn comes with the pass at once. Eight times.
    for i in 1 2 3 4 5 6 7 8; do
        kill -USR2 "$compositor_pid"
        wait_for "screen_status | grep -q 'screen off'"
        if ((i % 2)); then posture right; else posture left; fi
        sleep "0.$((RANDOM % 400 + 100))"
        sent=$(date +%s%N)
        kill -USR2 "$compositor_pid"
        ((++turns))
        wait_for "(( \$(set_transforms) >= $turns ))"
        on_times+=($((($(awk '/set_transform/ { t = $1 } END { print t }' "$compositor_log") - sent) / 1000)))
    done
    # Off again, and settled: nothing may run now.
    kill -USR2 "$compositor_pid"
    wait_for "screen_status | grep -q 'screen off'"
    sleep 1
    quiet_window "$pid" "$quiet_seconds" "$strace_seconds" "$work/screen_off.strace"
    screen_off_runs=$quiet_runs screen_off_calls=$quiet_calls screen_off_resumed=$quiet_resumed
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    stop_compositor
    screen_on="$(printf '%s\n' "${on_times[@]}" | median) / $(printf '%s\n' "${on_times[@]}" | sort -n | tail -n 1) us"
}

screen_off_rows() {
    row "screen off: times run in ${quiet_seconds} s" "$screen_off_runs" "" "" "0" \
        "/proc/PID/schedstat run count; --follow-screen-power, power off"
    row "  system calls in ${strace_seconds} s of it" "$screen_off_calls" "" "" "0" \
        "strace -p; not counted: ${screen_off_resumed} wait in progress at attach"
    row "screen on to set_transform (a pass at once)" "$screen_on" "" "" "" \
        "median / max of 8, tilted while off; --sleep 500, signal to compositor's clock"
}
