# SPDX-License-Identifier: MIT
# bash completion for tavo                                  -*- shell-script -*-

# Output names as the kernel calls the connectors (card0-eDP-1 gives eDP-1);
# Wayland compositors use the same names.
_tavo_displays()
{
    local connector name
    for connector in /sys/class/drm/card*-*; do
        [[ -e $connector ]] || continue
        name=${connector##*/}
        printf '%s\n' "${name#card*-}"
    done
}

_tavo_touchscreens()
{
    [[ -n ${DISPLAY-} ]] && command -v xinput >/dev/null 2>&1 &&
        xinput list --name-only 2>/dev/null
}

# Replies one candidate a line, quoting what the shell would split.
_tavo_reply_lines()
{
    local line
    COMPREPLY=()
    while IFS= read -r line; do
        [[ $line == "$cur"* ]] && COMPREPLY+=("$(printf '%q' "$line")")
    done
}

_tavo()
{
    local cur prev words cword
    _init_completion -n := || return

    # Long and short form of each option, in the order of --help.
    local -a options=("--oneshot -O" "--sleep -s" "--device" "--display -d"
        "--touchscreen -i" "--threshold -t" "--invert-x -X" "--invert-y -Y"
        "--invert-z -Z" "--invert-xy" "--normalization-factor -n"
        "--disable-keyboard -k" "--version -V" "--beforehooks -b" "--hooks -h"
        "--mount-matrix" "--settle" "--list-sensors" "--calibrate" "--check" "--list-touch" "--tablet-mode-only"
        "--tablet-mode-source" "--hinge-angles" "--tablet-mode-hooks" "--laptop-mode-hooks" "--follow-screen-power"
        "--orientations" "--home" "--help")

    # --opt=value: complete the value after the '='.
    if [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
    fi

    case $prev in
        --invert-xy)
            mapfile -t COMPREPLY < <(compgen -W 'xy yx zy yz xz zx' -- "$cur")
            return
            ;;
        --home)
            mapfile -t COMPREPLY < <(compgen -W 'normal left inverted right' -- "$cur")
            return
            ;;
        --orientations)
            # A comma-separated list: the word after the last comma, of
            # those not listed yet.
            local listed=${cur%"${cur##*,}"} word
            local -a rest=()
            for word in normal left inverted right; do
                [[ ,$listed == *,$word,* ]] || rest+=("$listed$word")
            done
            mapfile -t COMPREPLY < <(compgen -W "${rest[*]}" -- "$cur")
            return
            ;;
        --tablet-mode-source)
            mapfile -t COMPREPLY < <(compgen -W 'auto switch hinge pair manual' -- "$cur")
            return
            ;;
        --device)
            _filedir -d
            __ltrim_colon_completions "$cur"
            return
            ;;
        --display | -d)
            _tavo_reply_lines < <(_tavo_displays | sort -u)
            return
            ;;
        --touchscreen | -i)
            _tavo_reply_lines < <(_tavo_touchscreens)
            return
            ;;
        --beforehooks | -b | --hooks | -h | --tablet-mode-hooks | --laptop-mode-hooks)
            mapfile -t COMPREPLY < <(compgen -c -- "$cur")
            return
            ;;
        --sleep | -s | --settle | --threshold | -t | --normalization-factor | -n | --hinge-angles)
            return
            ;;
    esac

    # Every further word after --touchscreen NAME is one more touchscreen,
    # up to the next option.
    local i
    for ((i = cword - 1; i > 0; i--)); do
        [[ ${words[i]} == -* ]] || continue
        if [[ ${words[i]} == --touchscreen || ${words[i]} == -i ]] && [[ $cur != -* ]]; then
            _tavo_reply_lines < <(_tavo_touchscreens)
            return
        fi
        break
    done

    if [[ $cur == -* || -z $cur ]]; then
        # Offer each option once: it may be given only once.
        local -a offered=()
        local pair form word seen
        for pair in "${options[@]}"; do
            seen=
            for form in $pair; do
                for word in "${words[@]:1:cword-1}"; do
                    [[ $word == "$form" || $word == "$form="* ]] && seen=1
                done
            done
            [[ -z $seen ]] && offered+=($pair)
        done
        mapfile -t COMPREPLY < <(compgen -W "${offered[*]}" -- "$cur")
    fi
} &&
    complete -F _tavo tavo

# ex: filetype=sh
