// SPDX-License-Identifier: MIT
// The one stub desktop of the process-level tests: a temporary folder with a
// fake sensor, a folder of stub programs put first on PATH, and one log that
// every recording stub and hook writes to, so the order of everything the
// daemon starts shows. What pidof answers decides which backend it picks.
#pragma once

#include "test_support.hpp"
#include "xrandr_lines.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tavo::test {

/// What the pidof stub answers.
enum class Pidof {
    x_server, ///< a process id for Xorg (recorded), so the daemon uses X11
    nothing,  ///< nothing at all: Wayland without sway
    sway,     ///< a process id for sway only; a recording swaymsg lists one keyboard
    real,     ///< no stub: the system's pidof
};

/// The touchscreen an X11 desktop's runs name unless told otherwise.
inline const std::string named_touchscreen = "ELAN0732:00 04F3:22E1";

class StubDesktop {
public:
    /// With Pidof::x_server, xrandr lists xrandr_listing("") and xinput
    /// records, and every run names `--touchscreen named_touchscreen` unless
    /// its arguments name touchscreens; the sensor starts upright.
    explicit StubDesktop(Pidof pidof = Pidof::x_server);

    /// Runs name no touchscreen from now on: the daemon looks for the
    /// machine's own (under umockdev, the test's devices).
    void find_touch_devices() { name_touchscreen_ = false; }

    /// A recording stub `name` that prints `output`.
    void stub(const std::string& name, const std::string& output = "") const;
    /// A bash script `name` with `body`.
    void script(const std::string& name, const std::string& body) const;
    /// What the xrandr stub prints when run without arguments.
    void set_listing(const std::string& listing) const { stub("xrandr", listing); }
    /// PATH holds only the stubs' folder (and cat, which the stubs use), so
    /// no real program can stand in for a missing one.
    void only_stubs_on_path();

    /// Bash commands that record `words` (bash syntax) in the log.
    [[nodiscard]] std::string record(const std::string& words) const;
    /// A hook that records `name`, $ORIENTATION and $PREV_ORIENTATION.
    [[nodiscard]] std::string hook(const std::string& name) const;

    /// tavo with `args` (after --device <the fake sensor> unless they name a
    /// device); the environment is PATH and `extra_env`, nothing else.
    [[nodiscard]] Command command(const std::vector<std::string>& args,
                                  const std::vector<std::string>& extra_env = {}) const;
    /// tavo with `args` on the socket of a test compositor at
    /// wayland_socket(), polling every 5 ms.
    [[nodiscard]] Command wayland_command(std::vector<std::string> args) const;
    /// The same, run as user and group 65534 (the folder is opened up for it).
    [[nodiscard]] Command command_as_nobody(const std::vector<std::string>& args) const;
    /// "WAYLAND_DISPLAY=" the socket path a test compositor of this desktop uses.
    [[nodiscard]] std::string wayland_display() const { return "WAYLAND_DISPLAY=" + wayland_socket().string(); }
    [[nodiscard]] std::filesystem::path wayland_socket() const { return dir_ / "wayland-test"; }

    /// Every record so far, in order.
    [[nodiscard]] Invocations invocations() const { return read_invocations(log_); }
    /// The records of `program` only.
    [[nodiscard]] Invocations calls_of(const std::string& program) const;
    /// The words after "-o" of every xrandr call so far, in order.
    [[nodiscard]] std::vector<std::string> rotations() const;
    void clear_log() const;

    [[nodiscard]] const std::filesystem::path& root() const { return dir_.path(); }
    /// The daemon's XDG_RUNTIME_DIR (mode 0700), where its control socket
    /// goes; command() sets it for a continuous run unless `extra_env` names
    /// another.
    [[nodiscard]] std::filesystem::path runtime_dir() const { return dir_ / "run"; }
    [[nodiscard]] const std::filesystem::path& bin() const { return bin_; }
    [[nodiscard]] const FakeSensor& sensor() const { return sensor_; }
    [[nodiscard]] std::filesystem::path axis_file(char axis) const { return sensor_.axis_file(axis); }

private:
    TempDir dir_;
    std::filesystem::path bin_;
    std::filesystem::path log_;
    FakeSensor sensor_;
    std::vector<std::string> path_;
    bool name_touchscreen_ = false;
};

/// The keyboard commands the recording swaymsg received, in order, as
/// "<identifier> <word>".
std::vector<std::string> keyboard_commands(const StubDesktop& scene);

/// Open descriptors of `pid`: the entries of /proc/<pid>/fd.
std::vector<int> descriptors_of(int pid);
/// The state letter of /proc/<pid>/stat: 'S' sleeping, 'Z' ended, ... ('?'
/// when it cannot be read).
char state_of(int pid);
/// The number of the system call `pid` is blocked in (/proc/<pid>/syscall);
/// -1 when it runs or cannot be read.
long blocked_in(int pid);
/// Whether `pid` waits in its ppoll with no child. A turn's helpers and
/// hooks are waited for in the same ppoll: after a turn's last step, only
/// this tells the pause between passes on X11.
bool pausing(int pid);
/// The number of read calls `pid` has made so far (syscr of /proc/<pid>/io); -1
/// if it cannot be read.
long read_calls(int pid);
/// A field of /proc/<pid>/status in kibibytes ("VmRSS", "VmHWM"); -1 if absent.
long status_kib(int pid, const std::string& field);
/// Whether a signal sent to `pid` waits to be taken (/proc/<pid>/status
/// SigPnd or ShdPnd): a second stop signal counts only once the first was.
bool signal_pending(int pid);
/// Real sway's verdict on a configuration of `lines`: `sway --validate` as
/// user 65534 (sway refuses root) on the headless backend.
ProcessResult validate_sway_config(const std::vector<std::string>& lines);
/// True when `pid` neither reads nor wakes (read calls and context switches
/// stand still) for a second, after a moment for the work in hand, such as
/// the hooks of a turn, to end: it sleeps in a wait without a timeout.
bool stays_silent(int pid);

} // namespace tavo::test
