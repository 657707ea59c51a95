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
echo "tavo(1) renders cleanly ($(wc -l <<<"$text") lines at 80 columns)"
