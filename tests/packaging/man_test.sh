#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed manual page renders without a warning, is found by man in
# the prefix, and documents every option the binary has.
#   man_test.sh PREFIX
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
prefix=$1 page=$1/share/man/man1/tavo.1.gz
need man groff zcat

warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man --warnings: $warnings"
warnings=$(zcat "$page" | groff -ww -z -t -man 2>&1)
[[ -z $warnings ]] || fail "groff -ww: $warnings"

text=$(MANWIDTH=80 man -M "$prefix/share/man" tavo 2>/dev/null) || fail "man -M $prefix/share/man tavo found no page"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS ORIENTATIONS HOOKS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES COPYRIGHT; do
    grep -qx "$section" <<<"$text" || fail "no $section section"
done
expect_every_option "the manual page" "$prefix" "$text"
for status in 0 1 2 101; do
    grep -qE "^ {7}$status +[A-Z]" <<<"$text" || fail "exit status $status is not described"
done
for variable in WAYLAND_SOCKET WAYLAND_DISPLAY XDG_RUNTIME_DIR WAYLAND_DEBUG ORIENTATION PREV_ORIENTATION; do
    grep -qE "^ {7}$variable\$" <<<"$text" || fail "$variable is not described"
done

# tavoctl(1): renders cleanly, and names every command, option and status.
page=$prefix/share/man/man1/tavoctl.1.gz
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[[ -z $warnings ]] || fail "man --warnings tavoctl.1: $warnings"
warnings=$(zcat "$page" | groff -ww -z -t -man 2>&1)
[[ -z $warnings ]] || fail "groff -ww tavoctl.1: $warnings"
ctl=$(MANWIDTH=80 man -M "$prefix/share/man" tavoctl 2>/dev/null) || fail "man -M $prefix/share/man tavoctl found no page"
for section in NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
    grep -qx "$section" <<<"$ctl" || fail "tavoctl(1) has no $section section"
done
for word in status lock unlock toggle watch tablet --json --waybar --display --help --version; do
    grep -qE -- "(^|[^A-Za-z-])${word}([^A-Za-z-]|$)" <<<"$ctl" || fail "tavoctl(1) does not mention $word"
done
for status in 0 1 2; do
    grep -qE "^ {7}$status +[A-Z]" <<<"$ctl" || fail "tavoctl exit status $status is not described"
done
echo "tavo(1) and tavoctl(1) render cleanly ($(wc -l <<<"$text") and $(wc -l <<<"$ctl") lines at 80 columns)"
