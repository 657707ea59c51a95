# SPDX-License-Identifier: MIT
# bash completion for tavoctl                               -*- shell-script -*-

# Displays with a running daemon: the sockets in the control folder.
_tavoctl_displays()
{
    local socket
    for socket in "${XDG_RUNTIME_DIR-}"/tavo/*.socket; do
        [[ -e $socket ]] || continue
        socket=${socket##*/}
        printf '%s\n' "${socket%.socket}"
    done
}

_tavoctl()
{
    local cur prev words cword
    _init_completion || return

    case $prev in
        --display | -d)
            mapfile -t COMPREPLY < <(compgen -W "$(_tavoctl_displays)" -- "$cur")
            return
            ;;
    esac

    # The command is the first word that is neither an option nor the
    # value of --display.
    local i command=
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --display | -d) ((i++)) ;;
            -*) ;;
            *) command=${words[i]} && break ;;
        esac
    done

    local -a candidates
    case $command in
        '') candidates=(status lock unlock toggle watch tablet --display -d --help -h --version -V) ;;
        status) candidates=(--json --display -d --help -h) ;;
        lock)
            candidates=(--display -d --help -h)
            # One orientation at most.
            local word given=
            for word in "${words[@]:i+1:cword-i-1}"; do
                [[ $word == normal || $word == left || $word == inverted || $word == right ]] && given=1
            done
            [[ -z $given ]] && candidates+=(normal left inverted right)
            ;;
        watch) candidates=(--waybar --display -d --help -h) ;;
        tablet)
            candidates=(--display -d --help -h)
            # One mode.
            local word given=
            for word in "${words[@]:i+1:cword-i-1}"; do
                [[ $word == on || $word == off || $word == auto ]] && given=1
            done
            [[ -z $given ]] && candidates+=(on off auto)
            ;;
        *) candidates=(--display -d --help -h) ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "${candidates[*]}" -- "$cur")
} &&
    complete -F _tavoctl tavoctl

# ex: filetype=sh
