#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix, as `cmake --install` does for a
# user, and runs the installed binary. The other packaging checks use this
# prefix.
#   install_test.sh BUILD_DIR PREFIX
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build=$1 prefix=$2

rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"

for file in bin/tavo bin/tavoctl share/man/man1/tavo.1.gz share/man/man1/tavoctl.1.gz lib/systemd/user/tavo.service \
    share/doc/tavo/copyright share/doc/tavo/changelog.gz \
    share/bash-completion/completions/tavo share/zsh/vendor-completions/_tavo \
    share/fish/vendor_completions.d/tavo.fish lib/udev/rules.d/70-tavo-tablet-switch.rules \
    share/bash-completion/completions/tavoctl share/zsh/vendor-completions/_tavoctl \
    share/fish/vendor_completions.d/tavoctl.fish; do
    [[ -f $prefix/$file ]] || fail "$file is not installed"
done
[[ -x $prefix/bin/tavo ]] || fail "bin/tavo is not executable"
[[ $("$prefix/bin/tavoctl" --version) == "tavoctl 1.0.1" ]] || fail "tavoctl --version printed '$("$prefix/bin/tavoctl" --version)'"

version=$("$prefix/bin/tavo" --version) || fail "tavo --version exited with $?"
[[ $version == "tavo 1.0.1" ]] || fail "tavo --version printed '$version'"

# The unit must start the binary of this prefix, not of the configure-time one.
grep -qxF "ExecStart=$prefix/bin/tavo \$TAVO_OPTIONS" "$prefix/lib/systemd/user/tavo.service" ||
    fail "the unit does not start $prefix/bin/tavo: $(grep ExecStart "$prefix/lib/systemd/user/tavo.service")"

expected="--beforehooks --calibrate --check --device --disable-keyboard --display --follow-screen-power --help
--hinge-angles --home --hooks --invert-x --invert-xy --invert-y --invert-z --laptop-mode-hooks --list-sensors
--list-touch --mount-matrix --normalization-factor --oneshot --orientations --settle --sleep --tablet-mode-hooks
--tablet-mode-only --tablet-mode-source --threshold --touchscreen --version
-O -V -X -Y -Z -b -d -h -i -k -n -s -t"
listed=$(help_options "$prefix" | tr '\n' ' ')
[[ $listed == "$(tr "\n" " " <<<"$expected")" ]] || fail "tavo --help lists: $listed"
echo "installed into $prefix; tavo --version: $version"
