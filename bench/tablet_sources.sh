# SPDX-License-Identifier: MIT
# The --tablet-mode-source figures, sourced by bench/measure (which provides
# the scene: $work, $device, $x11_env, $tavo, syscalls and its $pass_mark,
# and the labelled pair in $work/pair): system calls per reading with a
# hinge sensor as a laptop (on tmpfs and on real sysfs) and with the
# accelerometer pair as a laptop, on their own timer, and per pass with the
# hinge as a tablet, --sleep 1.
#   tablet_sources_figures   measures, leaving the figures in $sources_*
#   tablet_sources_rows      prints the table rows

# hinge_folder DIR RAW: the screen's sensor and, beside it, the HID hub's
# hinge as its driver lays it out (degrees through the scale to radians).
hinge_folder() {
    mkdir -p "$1/iio:device0" "$1/iio:device1"
    cp "$device"/in_accel_?_raw "$1/iio:device0/"
    echo hinge >"$1/iio:device1/name"
    echo hinge >"$1/iio:device1/in_angl0_label"
    echo 0.017453 >"$1/iio:device1/in_angl_scale"
    echo 0 >"$1/iio:device1/in_angl_offset"
    if [[ $2 == sysfs ]]; then
        # 6 degrees, read with one pread from a descriptor held open.
        ln -s /sys/class/net/lo/addr_len "$1/iio:device1/in_angl0_raw"
    else
        echo "$2" >"$1/iio:device1/in_angl0_raw"
    fi
}
hinge_folder "$work/hinge-laptop" 90
hinge_folder "$work/hinge-tablet" 250
hinge_folder "$work/hinge-sysfs" sysfs

hinge_laptop_tavo() { "${x11_env[@]}" "$@" "$tavo" --device "$work/hinge-laptop/iio:device*" --sleep "$sleep" \
    --tablet-mode-only --tablet-mode-source hinge; }
hinge_tablet_tavo() { "${x11_env[@]}" "$@" "$tavo" --device "$work/hinge-tablet/iio:device*" --sleep "$sleep" \
    --tablet-mode-only --tablet-mode-source hinge; }
hinge_sysfs_tavo() { "${x11_env[@]}" "$@" "$tavo" --device "$work/hinge-sysfs/iio:device*" --sleep "$sleep" \
    --tablet-mode-only --tablet-mode-source hinge; }
# Both sensors read alike (closed): a laptop.
pair_laptop_tavo() { "${x11_env[@]}" "$@" "$tavo" --device "$work/pair/iio:device*" --sleep "$sleep" \
    --tablet-mode-only --tablet-mode-source pair; }

tablet_sources_figures() {
    local saved_sleep=$sleep
    sleep=1
    # As a laptop no pass runs: a "pass" is a reading of the hinge, on its
    # own timer.
    pass_mark=in_angl0_raw
    read -r sources_hinge_laptop _ sources_hinge_laptop_pass < <(syscalls hinge_laptop_tavo)
    read -r sources_hinge_sysfs _ sources_hinge_sysfs_pass < <(syscalls hinge_sysfs_tavo)
    pass_mark=in_accel_x_raw
    read -r sources_hinge_tablet _ sources_hinge_tablet_pass < <(syscalls hinge_tablet_tavo)
    # The display's x file, read once a reading for the angle (the base has one too).
    pass_mark=iio:device0/in_accel_x_raw
    read -r sources_pair_laptop _ sources_pair_laptop_pass < <(syscalls pair_laptop_tavo)
    pass_mark=in_accel_x_raw
    sleep=$saved_sleep
}

tablet_sources_rows() {
    row "system calls per reading, hinge as a laptop" "$sources_hinge_laptop" "" "" "5" \
        "--tablet-mode-source hinge, --sleep 1, tmpfs: the hinge's file and the wait ($sources_hinge_laptop_pass)"
    row "  the same on sysfs (held open)" "$sources_hinge_sysfs" "" "" "2" \
        "one pread and the wait ($sources_hinge_sysfs_pass)"
    row "system calls per pass, hinge as a tablet" "$sources_hinge_tablet" "" "" "17" \
        "the hinge, the screen's three axes, the wait ($sources_hinge_tablet_pass)"
    row "system calls per reading, pair as a laptop" "$sources_pair_laptop" "" "" "25" \
        "--tablet-mode-source pair, tmpfs: six axis files and the wait ($sources_pair_laptop_pass)"
}
