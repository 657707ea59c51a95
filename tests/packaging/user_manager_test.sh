#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed user unit under a real `systemd --user` of user 65534: the
# unit starts tavo with the options file, Restart=on-failure brings it back
# after kill -9, and `systemctl --user stop` ends it with the keyboards on
# again. The desktop is the test compositor, run under the name sway (tavo
# asks the peer of its Wayland socket for its name), and a stub swaymsg (one
# keyboard, every call recorded).
#
# systemd refuses a user instance unless /run/systemd/system exists (the mark
# of a system booted with systemd), and needs a cgroup of its own that it may
# write. So the manager runs in a private mount namespace with a tmpfs on
# /run/systemd holding that folder, in cgroups made for it and handed to the
# user; systemctl reaches it on its private socket, without a session bus.
#   user_manager_test.sh PREFIX TEST_COMPOSITOR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
prefix=$1 compositor=$2
need unshare nsenter setpriv systemctl
manager=/lib/systemd/systemd
[[ -x $manager ]] || skip "$manager is not installed"
((EUID == 0)) || skip "needs root: a mount namespace, and cgroups handed to user 65534"
[[ -d /run/systemd ]] || skip "/run/systemd does not exist to be covered"

# The cgroup hierarchies systemd writes: the unified one, and in a hybrid
# layout also the named systemd one.
hierarchies=()
if [[ $(stat -f -c %T /sys/fs/cgroup) == cgroup2fs ]]; then
    hierarchies=(/sys/fs/cgroup)
else
    for h in /sys/fs/cgroup/unified /sys/fs/cgroup/systemd; do
        [[ -d $h ]] && hierarchies+=("$h")
    done
fi
((${#hierarchies[@]} > 0)) || skip "no cgroup hierarchy for a user manager"

scratch=$(mktemp -d)
chmod 755 "$scratch"
group=tavo-user-manager-$$
cleanup() {
    [[ -n ${namespace_pid:-} ]] && kill "$namespace_pid" 2>/dev/null && wait "$namespace_pid" 2>/dev/null
    for h in "${hierarchies[@]}"; do
        [[ -d $h/$group ]] || continue
        # Whatever still runs in them goes first; then the folders, innermost first.
        find "$h/$group" -name cgroup.procs -exec cat {} + 2>/dev/null | xargs -r kill -9 2>/dev/null
        sleep 0.2
        find "$h/$group" -depth -type d -exec rmdir {} + 2>/dev/null
    done
    rm -rf "$scratch"
}
trap cleanup EXIT

home=$scratch/home runtime=$scratch/run bin=$scratch/bin sensor=$scratch/sys/iio:device0
mkdir -p "$home/.config/systemd/user" "$home/.config/tavo" "$runtime" "$bin" "$sensor"
cp "$prefix/lib/systemd/user/tavo.service" "$home/.config/systemd/user/"
records=$scratch/swaymsg.records
cp "$compositor" "$bin/sway"
cat >"$bin/swaymsg" <<EOF
#!/bin/bash
echo "\$*" >> '$records'
[[ \$1 == -t ]] && echo '[{"identifier": "0:0:kb", "type": "keyboard"}]'
exit 0
EOF
chmod 755 "$bin/sway" "$bin/swaymsg"
hold() { # x y z
    for axis in x y z; do
        echo "$1" >"$sensor/in_accel_${axis}_raw.new" && mv "$sensor/in_accel_${axis}_raw.new" "$sensor/in_accel_${axis}_raw"
        shift
    done
}
hold 1000 0 0 # left: a tablet posture
echo "TAVO_OPTIONS=--device $sensor --sleep 20 --disable-keyboard" >"$home/.config/tavo/options"
chown -R 65534:65534 "$home" "$runtime" "$scratch/sys"
touch "$records" && chown 65534:65534 "$records"
chmod 700 "$runtime"

as_user() {
    setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME="$home" XDG_RUNTIME_DIR="$runtime" \
        PATH="$bin:/usr/bin:/bin" "$@"
}
# systemctl too must see /run/systemd/system, or it takes the manager for
# offline: it runs in the manager's mount namespace.
user_systemctl() { nsenter -t "$namespace_pid" -m setpriv --reuid=65534 --regid=65534 --clear-groups \
    env -i HOME="$home" XDG_RUNTIME_DIR="$runtime" PATH=/usr/bin:/bin systemctl --user "$@"; }
main_pid() { user_systemctl show -p MainPID --value tavo.service; }
wait_for() { # seconds command...
    local tries=$(($1 * 20))
    shift
    until "$@"; do
        ((--tries > 0)) || return 1
        sleep 0.05
    done
}
switched_off_at_least() { (($(grep -c -- 'events disabled' "$records") >= $1)); }

# The namespace holds the manager and the compositor; this shell stays
# outside and enters it for systemctl.
mkdir "${hierarchies[@]/%//$group}"
for h in "${hierarchies[@]}"; do
    chown -R 65534:65534 "$h/$group"
done
export -f as_user
export home runtime bin
unshare -m --propagation private bash -c '
    for h in '"${hierarchies[*]}"'; do echo $$ > "$h/'"$group"'/cgroup.procs"; done
    mount -t tmpfs -o mode=755 tmpfs /run/systemd && mkdir /run/systemd/system || exit 1
    as_user "$bin/sway" --socket "$runtime/wayland-1" --head eDP-1 &
    exec setpriv --reuid=65534 --regid=65534 --clear-groups env -i HOME="$home" XDG_RUNTIME_DIR="$runtime" \
        PATH=/usr/bin:/bin '"$manager"' --user
' >"$scratch/manager.log" 2>&1 &
namespace_pid=$!

wait_for 20 test -S "$runtime/systemd/private" ||
    fail "systemd --user did not come up: $(cat "$scratch/manager.log")"
up() {
    state=$(user_systemctl is-system-running 2>&1) || true
    [[ $state == running || $state == degraded ]]
}
wait_for 20 up || fail "the user manager is $state: $(cat "$scratch/manager.log")"
wait_for 10 test -S "$runtime/wayland-1" || fail "the test compositor made no socket"
user_systemctl set-environment PATH="$bin:/usr/bin:/bin" WAYLAND_DISPLAY=wayland-1 ||
    fail "systemctl --user set-environment failed"

# 1. The unit starts tavo with the options file.
user_systemctl start tavo.service || fail "start failed: $(user_systemctl status tavo.service 2>&1)"
wait_for 10 switched_off_at_least 1 ||
    fail "no keyboard was switched off: $(user_systemctl status tavo.service 2>&1)"
first=$(main_pid)
[[ $first != 0 ]] || fail "tavo does not run: $(user_systemctl status tavo.service 2>&1)"
cmdline=$(tr '\0' ' ' <"/proc/$first/cmdline")
[[ $cmdline == "$prefix/bin/tavo --device $sensor --sleep 20 --disable-keyboard " ]] ||
    fail "the unit started: $cmdline"

# 2. kill -9 is a failure: the unit starts it again (RestartSec=2).
kill -9 "$first"
restarted() {
    local pid
    pid=$(main_pid)
    [[ $pid != 0 && $pid != "$first" ]]
}
wait_for 10 restarted ||
    fail "not restarted after kill -9: $(user_systemctl status tavo.service 2>&1)"
second=$(main_pid)
restarts=$(user_systemctl show -p NRestarts --value tavo.service)
[[ $restarts == 1 ]] || fail "NRestarts is $restarts"

# 3. Turned to another tablet posture, the new tavo switches the keyboards
# off; stopping switches them on again and ends it.
hold -1000 0 0 # right
wait_for 10 switched_off_at_least 2 || fail "the restarted tavo did not turn"
user_systemctl stop tavo.service || fail "stop failed"
[[ $(tail -1 "$records") == 'input "0:0:kb" events enabled' ]] ||
    fail "after stop ($(user_systemctl show -p Result -p ExecMainCode -p ExecMainStatus tavo.service | tr "\n" " ")), swaymsg got: $(cat "$records")"
[[ ! -e /proc/$second ]] || fail "tavo $second still runs after stop"
[[ $(user_systemctl show -p ActiveState --value tavo.service) == inactive ]] || fail "the unit is not inactive"
echo "systemd --user ran tavo.service: started as '$cmdline', restarted after kill -9 ($first -> $second)," \
    "stopped with the keyboards on"
