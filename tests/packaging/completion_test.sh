#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed completions load where each shell looks for them and
# complete tavo's options and the six --invert-xy values.
#   completion_test.sh bash|zsh|fish PREFIX
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
shell=$1 prefix=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
axis_maps="xy xz yx yz zx zy"
# fish reads the user's own configuration; give it an empty home.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

# One candidate a line, sorted, from the shell's own completion of a line.
complete_line() {
    case $shell in
        bash) XDG_DATA_DIRS=$prefix/share bash "$here/complete.bash" "$1" ;;
        zsh) timeout 60 zsh -f "$here/complete.zsh" "$prefix/share/zsh/vendor-completions" "$1" ;;
        fish) HOME=$home XDG_CONFIG_HOME=$home XDG_DATA_HOME=$home XDG_DATA_DIRS=$prefix/share PATH=$prefix/bin:$PATH \
            fish -c 'complete -C$argv[1]' "$1" | cut -f1 ;;
    esac | sort -u
}

case $shell in
    bash)
        need bash
        [[ -r /usr/share/bash-completion/bash_completion ]] ||
            skip "bash-completion is not installed (scripts/install-deps installs it)"
        errors=$(bash -c 'source "$1"; complete -p tavo' _ "$prefix/share/bash-completion/completions/tavo" 2>&1 >/dev/null)
        [[ -z $errors ]] || fail "sourcing the bash completion: $errors"
        ;;
    zsh)
        need zsh
        errors=$(zsh -f -c 'fpath=("$1" $fpath); autoload -U compinit; compinit -u -D
            [[ $_comps[tavo] == _tavo ]] || print "compinit does not map tavo to _tavo"
            autoload +X _tavo' _ "$prefix/share/zsh/vendor-completions" 2>&1)
        [[ -z $errors ]] || fail "loading the zsh completion: $errors"
        ;;
    fish)
        need fish
        errors=$(HOME=$home XDG_CONFIG_HOME=$home fish -c 'source $argv[1]' "$prefix/share/fish/vendor_completions.d/tavo.fish" 2>&1)
        [[ -z $errors ]] || fail "sourcing the fish completion: $errors"
        ;;
    *) fail "unknown shell $shell" ;;
esac

invert=$(complete_line "tavo --inv" | tr '\n' ' ')
[[ $invert == "--invert-x --invert-xy --invert-y --invert-z " ]] || fail "tavo --inv completes to: $invert"

values=$(complete_line "tavo --invert-xy " | tr '\n' ' ')
[[ $values == "$axis_maps " ]] || fail "tavo --invert-xy completes to: $values"

values=$(complete_line "tavo --home " | tr '\n' ' ')
[[ $values == "inverted left normal right " ]] || fail "tavo --home completes to: $values"
# A list: the words not listed yet, after the last comma (zsh offers the
# word alone, bash and fish with the list before it).
values=$(complete_line "tavo --orientations normal,l" | sed 's/.*,//' | tr '\n' ' ')
[[ $values == "left " ]] || fail "tavo --orientations normal,l completes to: $values"
values=$(complete_line "tavo --orientations left,right," | sed 's/.*,//' | tr '\n' ' ')
[[ $values == "inverted normal " ]] || fail "tavo --orientations left,right, completes to: $values"

expect_every_option "completing 'tavo -'" "$prefix" "$(complete_line "tavo -")"

# An option already given is not offered again.
again=$(complete_line "tavo --oneshot --one")
[[ -z $again ]] || fail "tavo --oneshot --one completes to: $again"

# tavoctl: its commands, each command's own option, the orientations, and
# the displays that have a daemon (a socket in the control folder).
case $shell in
    bash) errors=$(bash -c 'source "$1"; complete -p tavoctl' _ "$prefix/share/bash-completion/completions/tavoctl" 2>&1 >/dev/null) ;;
    zsh) errors=$(zsh -f -c 'fpath=("$1" $fpath); autoload -U compinit; compinit -u -D
            [[ $_comps[tavoctl] == _tavoctl ]] || print "compinit does not map tavoctl to _tavoctl"
            autoload +X _tavoctl' _ "$prefix/share/zsh/vendor-completions" 2>&1) ;;
    fish) errors=$(HOME=$home XDG_CONFIG_HOME=$home fish -c 'source $argv[1]' "$prefix/share/fish/vendor_completions.d/tavoctl.fish" 2>&1) ;;
esac
[[ -z $errors ]] || fail "loading the $shell completion of tavoctl: $errors"
commands=$(complete_line "tavoctl " | grep -v '^-' | tr '\n' ' ')
[[ $commands == "lock status tablet toggle unlock watch " ]] || fail "tavoctl completes to: $commands"
modes=$(complete_line "tavoctl tablet " | grep -v '^-' | tr '\n' ' ')
[[ $modes == "auto off on " ]] || fail "tavoctl tablet completes to: $modes"
sources=$(complete_line "tavo --tablet-mode-only --tablet-mode-source " | tr '\n' ' ')
[[ $sources == "auto hinge manual pair switch " ]] || fail "tavo --tablet-mode-source completes to: $sources"
orientations=$(complete_line "tavoctl lock " | grep -v '^-' | tr '\n' ' ')
[[ $orientations == "inverted left normal right " ]] || fail "tavoctl lock completes to: $orientations"
[[ $(complete_line "tavoctl watch --w") == --waybar ]] || fail "tavoctl watch --w completes to: $(complete_line "tavoctl watch --w")"
[[ $(complete_line "tavoctl status --j") == --json ]] || fail "tavoctl status --j completes to: $(complete_line "tavoctl status --j")"
mkdir -p "$home/run/tavo"
touch "$home/run/tavo/eDP-1.socket" "$home/run/tavo/HDMI-A-1.socket"
displays=$(XDG_RUNTIME_DIR=$home/run complete_line "tavoctl --display " | tr '\n' ' ')
[[ $displays == "HDMI-A-1 eDP-1 " ]] || fail "tavoctl --display completes to: $displays"
echo "$shell completes tavo's options and the --invert-xy values, and tavoctl's commands, orientations and displays"
