#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package with cpack and checks what it would put on a
# machine: the files, the control fields, and the unit pointing at /usr/bin;
# then Debian's lintian, which must report no error and no warning (no tag
# is overridden). Nothing is installed: the package is only taken apart in a
# scratch folder.
#   deb_test.sh BUILD_DIR SCRATCH_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build=$1 scratch=$2
need cpack dpkg-deb dpkg-shlibdeps lintian

rm -rf "$scratch"
mkdir -p "$scratch"
log=$(cpack -G DEB -B "$scratch" --config "$build/CPackConfig.cmake" 2>&1) || fail "cpack failed: $log"
shopt -s nullglob
debs=("$scratch"/tavo_1.0.1_*.deb)
((${#debs[@]} == 1)) || fail "expected one tavo_1.0.1_<arch>.deb, cpack made: $(ls "$scratch")"
deb=${debs[0]}

[[ $(dpkg-deb -f "$deb" Package) == tavo ]] || fail "Package: $(dpkg-deb -f "$deb" Package)"
[[ $(dpkg-deb -f "$deb" Version) == 1.0.1 ]] || fail "Version: $(dpkg-deb -f "$deb" Version)"
[[ $(dpkg-deb -f "$deb" Architecture) == "$(dpkg --print-architecture)" ]] ||
    fail "Architecture: $(dpkg-deb -f "$deb" Architecture)"
depends=$(dpkg-deb -f "$deb" Depends)
# Package names alone, without versions: " libc6 libgcc-s1 ... ".
names=" $(sed -E 's/ \([^)]*\)//g; s/[,|]/ /g; s/ +/ /g' <<<"$depends") "
for library in libc6 libstdc++6 libpcre2-8-0 libwayland-client0; do
    [[ $names == *" $library "* ]] || fail "Depends lacks $library: $depends"
done
[[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || fail "no Maintainer"
[[ -n $(dpkg-deb -f "$deb" Description) ]] || fail "no Description"

listing=$(dpkg-deb -c "$deb")
contents=$(awk '{ print $NF }' <<<"$listing" | grep -v '/$' | sort)
expected="./usr/bin/tavo
./usr/bin/tavoctl
./usr/lib/systemd/user/tavo.service
./usr/lib/udev/rules.d/70-tavo-tablet-switch.rules
./usr/share/bash-completion/completions/tavo
./usr/share/bash-completion/completions/tavoctl
./usr/share/doc/tavo/changelog.gz
./usr/share/doc/tavo/copyright
./usr/share/fish/vendor_completions.d/tavo.fish
./usr/share/fish/vendor_completions.d/tavoctl.fish
./usr/share/man/man1/tavo.1.gz
./usr/share/man/man1/tavoctl.1.gz
./usr/share/zsh/vendor-completions/_tavo
./usr/share/zsh/vendor-completions/_tavoctl"
[[ $contents == "$expected" ]] || fail "the package holds:
$contents"
for program in tavo tavoctl; do
    grep -q -e "^-rwxr-xr-x root/root .* \./usr/bin/$program\$" <<<"$listing" ||
        fail "usr/bin/$program is not an executable owned by root: $(grep "usr/bin/$program" <<<"$listing")"
done

dpkg-deb -x "$deb" "$scratch/root"
grep -qxF 'ExecStart=/usr/bin/tavo $TAVO_OPTIONS' "$scratch/root/usr/lib/systemd/user/tavo.service" ||
    fail "the packaged unit says: $(grep ExecStart "$scratch/root/usr/lib/systemd/user/tavo.service")"
version=$("$scratch/root/usr/bin/tavo" --version) || fail "the packaged tavo --version exited with $?"
[[ $version == "tavo 1.0.1" ]] || fail "the packaged tavo --version printed '$version'"
version=$("$scratch/root/usr/bin/tavoctl" --version) || fail "the packaged tavoctl --version exited with $?"
[[ $version == "tavoctl 1.0.1" ]] || fail "the packaged tavoctl --version printed '$version'"
# lintian's own start-up notes (running as root) are not about the package.
report=$(lintian --no-cfg --fail-on error,warning "$deb" 2>&1) || fail "lintian: $report"
tags=$(grep -E '^[EW]: ' <<<"$report") && fail "lintian: $tags"
echo "$(basename "$deb"): Depends: $depends; lintian: no error, no warning"
