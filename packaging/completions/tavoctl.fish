# SPDX-License-Identifier: MIT
# fish completion for tavoctl

# Displays with a running daemon: the sockets in the control folder.
function __tavoctl_displays
    for socket in $XDG_RUNTIME_DIR/tavo/*.socket
        string replace -r '\.socket$' '' -- (path basename -- $socket)
    end
end

set -l commands status lock unlock toggle watch tablet
complete -c tavoctl -f
complete -c tavoctl -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'Print the help and exit'
complete -c tavoctl -n "not __fish_seen_subcommand_from $commands" -s V -l version -d 'Display tavoctl version'
complete -c tavoctl -s d -l display -x -a '(__tavoctl_displays)' -d 'Talk to the daemon of this display only'
complete -c tavoctl -n "not __fish_seen_subcommand_from $commands" -a status -d "Print each daemon's status line"
complete -c tavoctl -n "not __fish_seen_subcommand_from $commands" -a lock -d 'Lock rotation, first turning to ORIENTATION if given'
complete -c tavoctl -n "not __fish_seen_subcommand_from $commands" -a unlock -d 'Unlock rotation'
complete -c tavoctl -n "not __fish_seen_subcommand_from $commands" -a toggle -d 'Lock when unlocked, unlock when locked'
complete -c tavoctl -n "not __fish_seen_subcommand_from $commands" -a watch -d 'Print the status now and at every change'
complete -c tavoctl -n "not __fish_seen_subcommand_from $commands" -a tablet -d 'Force tablet or laptop mode, or give it back to its source'
complete -c tavoctl -n '__fish_seen_subcommand_from status' -l json -d 'Print the status objects as JSON'
complete -c tavoctl -n '__fish_seen_subcommand_from lock; and not __fish_seen_subcommand_from normal left inverted right' -a 'normal left inverted right' -d Orientation
complete -c tavoctl -n '__fish_seen_subcommand_from watch' -l waybar -d 'Print lines for a waybar custom module'
complete -c tavoctl -n '__fish_seen_subcommand_from tablet; and not __fish_seen_subcommand_from on off auto' -a 'on off auto' -d Mode
