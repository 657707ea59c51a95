# SPDX-License-Identifier: MIT
# fish completion for tavo

# Output names as the kernel calls the connectors (card0-eDP-1 gives eDP-1);
# Wayland compositors use the same names.
function __tavo_displays
    for connector in /sys/class/drm/card*-*
        string replace -r '^card[0-9]+-' '' -- (path basename -- $connector)
    end
end

function __tavo_touchscreens
    if set -q DISPLAY; and command -q xinput
        xinput list --name-only 2>/dev/null
    end
end

# The words of an --orientations list not in it yet, after what is typed.
function __tavo_orientation_list
    set -l listed (string replace -r '^--orientations=' '' -- (commandline -ct) | string replace -r '[^,]*$' '')
    for word in normal left inverted right
        contains -- $word (string split , -- $listed); or echo $listed$word
    end
end

# No file arguments; each option once (an option's value still completes
# right after it); --help and --version stand alone.
complete -c tavo -f
complete -c tavo -n '__fish_is_first_arg' -l help -d 'Print the list of options and exit'
complete -c tavo -n '__fish_is_first_arg' -s V -l version -d 'Display tavo version'
complete -c tavo -n 'not __fish_seen_argument -s O -l oneshot' -s O -l oneshot -d 'Check the accelerometer and rotate once, then exit'
complete -c tavo -n 'not __fish_seen_argument -s s -l sleep; or __fish_prev_arg_in -s --sleep' -s s -l sleep -x -d 'Set sleep millis (default 500)'
complete -c tavo -n 'not __fish_seen_argument -l device; or __fish_prev_arg_in --device' -l device -x -a '(__fish_complete_directories)' -d 'Set accelerometer device'
complete -c tavo -n 'not __fish_seen_argument -s d -l display; or __fish_prev_arg_in -d --display' -s d -l display -x -a '(__tavo_displays)' -d 'Set display device (default eDP-1)'
complete -c tavo -n 'not __fish_seen_argument -s i -l touchscreen; or __fish_prev_arg_in -i --touchscreen' -s i -l touchscreen -x -a '(__tavo_touchscreens)' -d 'Set touchscreen input devices (X11 only)'
complete -c tavo -n 'not __fish_seen_argument -s t -l threshold; or __fish_prev_arg_in -t --threshold' -s t -l threshold -x -d 'Set a rotation threshold between 0 and 1 (default 0.5)'
complete -c tavo -n 'not __fish_seen_argument -s X -l invert-x' -s X -l invert-x -d 'Invert readings from the HW x axis'
complete -c tavo -n 'not __fish_seen_argument -s Y -l invert-y' -s Y -l invert-y -d 'Invert readings from the HW y axis'
complete -c tavo -n 'not __fish_seen_argument -s Z -l invert-z' -s Z -l invert-z -d 'Invert readings from the HW z axis'
complete -c tavo -n 'not __fish_seen_argument -l invert-xy; or __fish_prev_arg_in --invert-xy' -l invert-xy -x -d 'Map hardware axes to internal x and y' -a "
    xy\t'x as x, y as y (default)'
    yx\t'y as x, x as y'
    zy\t'z as x, y as y'
    yz\t'y as x, z as y'
    xz\t'x as x, z as y'
    zx\t'z as x, x as y'"
complete -c tavo -n 'not __fish_seen_argument -s n -l normalization-factor; or __fish_prev_arg_in -n --normalization-factor' -s n -l normalization-factor -x -d 'Set factor for sensor value normalization manually'
complete -c tavo -n 'not __fish_seen_argument -s k -l disable-keyboard' -s k -l disable-keyboard -d 'Disable keyboard for tablet modes (sway only)'
complete -c tavo -n 'not __fish_seen_argument -s b -l beforehooks; or __fish_prev_arg_in -b --beforehooks' -s b -l beforehooks -x -a '(__fish_complete_command)' -d 'Run hooks before screen rotation (comma-separated)'
complete -c tavo -n 'not __fish_seen_argument -s h -l hooks; or __fish_prev_arg_in -h --hooks' -s h -l hooks -x -a '(__fish_complete_command)' -d 'Run hooks after screen rotation (comma-separated)'
complete -c tavo -n 'not __fish_seen_argument -l mount-matrix' -l mount-matrix -d 'Apply the mount matrix of udev or sysfs to the readings'
complete -c tavo -n 'not __fish_seen_argument -l settle; or __fish_prev_arg_in --settle' -l settle -x -d 'Turn only after the new orientation lasted MILLIS (default 0)'
complete -c tavo -n 'not __fish_seen_argument -l list-sensors -l calibrate -l check -l list-touch' -l list-sensors -d 'List the accelerometers and what tavo makes of them, then exit'
complete -c tavo -n 'not __fish_seen_argument -l list-sensors -l calibrate -l check -l list-touch' -l calibrate -d 'Find the options interactively on a terminal, then exit'
complete -c tavo -n 'not __fish_seen_argument -l list-sensors -l calibrate -l check -l list-touch' -l check -d 'Say what a run with these options would find and whether it would start, then exit'
complete -c tavo -n 'not __fish_seen_argument -l list-sensors -l calibrate -l check -l list-touch' -l list-touch -d 'List the touchscreens and pens and which are built in, then exit'
complete -c tavo -n 'not __fish_seen_argument -l tablet-mode-only' -l tablet-mode-only -d 'Rotate only in tablet mode, as --tablet-mode-source says'
complete -c tavo -n 'not __fish_seen_argument -l tablet-mode-source; or __fish_prev_arg_in --tablet-mode-source' -l tablet-mode-source -x -d 'What tells tablet mode' -a "
    auto\t'The first of switch, hinge, pair the machine has (default)'
    switch\t'The kernel\'s tablet-mode switch'
    hinge\t'A hinge-angle sensor'
    pair\t'The display\'s and the base\'s accelerometers'
    manual\t'What tavoctl tablet says'"
complete -c tavo -n 'not __fish_seen_argument -l hinge-angles; or __fish_prev_arg_in --hinge-angles' -l hinge-angles -x -d 'Tablet mode above ENTER, laptop mode below EXIT (default 200,160)'
complete -c tavo -n 'not __fish_seen_argument -l tablet-mode-hooks; or __fish_prev_arg_in --tablet-mode-hooks' -l tablet-mode-hooks -x -a '(__fish_complete_command)' -d 'Run hooks on entering tablet mode (comma-separated)'
complete -c tavo -n 'not __fish_seen_argument -l laptop-mode-hooks; or __fish_prev_arg_in --laptop-mode-hooks' -l laptop-mode-hooks -x -a '(__fish_complete_command)' -d 'Run hooks on entering laptop mode (comma-separated)'
complete -c tavo -n 'not __fish_seen_argument -l follow-screen-power' -l follow-screen-power -d 'Read no sensor while the compositor has the screen off'
complete -c tavo -n 'not __fish_seen_argument -l orientations; or __fish_prev_arg_in --orientations' -l orientations -x -a '(__tavo_orientation_list)' -d 'Orientations the sensor may turn the screen to'
complete -c tavo -n 'not __fish_seen_argument -l home; or __fish_prev_arg_in --home' -l home -x -a 'normal left inverted right' -d 'Orientation as a laptop, with --tablet-mode-only (default normal)'
