#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# systemd-analyze accepts the installed user unit: it parses cleanly, its
# targets exist, ExecStart names an executable, and its manual page is found.
#   systemd_unit_test.sh PREFIX
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
prefix=$1 unit=$1/lib/systemd/user/tavo.service
need systemd-analyze

runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
chmod 700 "$runtime"

# verify exits 0 even after "ignoring" a bad line, so any output is a failure.
set +e
output=$(XDG_RUNTIME_DIR=$runtime MANPATH="$prefix/share/man:" systemd-analyze --user verify "$unit" 2>&1)
status=$?
set -e
if ((status != 0)) && grep -q 'Failed to initialize manager' <<<"$output"; then
    skip "systemd-analyze cannot start a user manager here: $output"
fi
((status == 0)) || fail "systemd-analyze verify exited with $status: $output"
[[ -z $output ]] || fail "systemd-analyze verify: $output"
echo "systemd-analyze --user verify accepts $unit"
