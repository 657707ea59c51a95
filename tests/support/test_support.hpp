// SPDX-License-Identifier: MIT
// Helpers for tests that run real programs: temporary folders, a fake IIO
// sensor tree, recording stub programs, a scoped change of this process's
// environment, and running a command with a clean environment and a timeout.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tavo::test {

/// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& file, const std::string& content);
std::string read_file(const std::filesystem::path& file);

/// Writes an executable bash script `name` in `dir` with `body` after the
/// shebang line.
void write_script(const std::filesystem::path& dir, const std::string& name, const std::string& body);

/// Argument vectors in the order they were recorded, each starting with the
/// recorder's name.
using Invocations = std::vector<std::vector<std::string>>;

/// Bash commands that append one record to `log`: the words `words` expands
/// to (bash syntax, e.g. `swaymsg "$@"`). read_invocations reads it back.
std::string record_command(const std::filesystem::path& log, const std::string& words);

/// Writes an executable `name` in `dir` that records its argument vector
/// (name first) in `log` and then prints `output` on standard output.
void write_recording_stub(const std::filesystem::path& dir, const std::string& name, const std::filesystem::path& log,
                          const std::string& output = "");

/// The records in `log` (none when it does not exist). Arguments are kept
/// exactly (spaces, tabs, newlines).
Invocations read_invocations(const std::filesystem::path& log);

/// A fake sysfs IIO tree: root/iio:deviceN/in_accel_{x,y,z}_raw.
class FakeSensor {
public:
    explicit FakeSensor(std::filesystem::path root, int device_number = 0);
    /// Rewrites the three axis files (each value followed by a line feed).
    void tilt(int x, int y, int z) const;
    /// Holds a posture by name: "normal", "inverted", "left", "right" (about
    /// 1 g on the axis that makes it) or "flat" (1 g on z, which fits no row).
    void hold(std::string_view posture) const;
    /// The --device value that finds this sensor.
    [[nodiscard]] std::string pattern() const { return (root_ / "iio:device*").string(); }
    [[nodiscard]] std::filesystem::path device_dir() const { return dir_; }
    /// The axis file of 'x', 'y' or 'z'.
    [[nodiscard]] std::filesystem::path axis_file(char axis) const;

    static constexpr int one_g = 1000;
    void normal() const { hold("normal"); }
    void inverted() const { hold("inverted"); }
    void left() const { hold("left"); }
    void right() const { hold("right"); }
    void flat() const { hold("flat"); }

private:
    std::filesystem::path root_;
    std::filesystem::path dir_;
};

/// A fake hinge-angle sensor, root/iio:deviceN, laid out as its kernel
/// driver has it: the HID sensor hub's "hinge" (three labelled angle
/// channels, degrees through a shared scale to radians) or the Chromebook
/// EC's "cros-ec-lid-angle" (one channel in whole degrees).
class FakeHinge {
public:
    enum class Kind { hid, cros_ec };
    FakeHinge(std::filesystem::path root, int device_number, Kind kind);
    /// Writes the hinge channel's raw value: the angle in degrees (500 is
    /// the EC's "unreliable").
    void angle(int degrees) const;
    [[nodiscard]] std::filesystem::path device_dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    Kind kind_;
};

/// Sets and unsets variables of this process; on destruction every variable
/// it touched gets back the value it had before (or is unset again).
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

    ScopedEnvironment& set(const std::string& name, const std::string& value);
    ScopedEnvironment& unset(const std::string& name);

private:
    void remember(const std::string& name);
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct ProcessResult {
    std::optional<int> exit_status; ///< set when the process exited
    std::optional<int> signal;      ///< set when a signal ended it
    std::string out;
    std::string err;
    bool timed_out = false;
    /// Peak resident memory of the process (or of a child it waited for).
    long max_rss_kib = 0;
};

struct Command {
    std::vector<std::string> argv;
    /// The whole environment of the child ("NAME=value"); nothing is inherited.
    std::vector<std::string> env;
    std::chrono::milliseconds timeout{20000};
    /// In a process group of its own, ended with the test process: for one
    /// the test stops (SIGSTOP). In the group of whoever ran the tests, it
    /// would be sent SIGHUP and SIGCONT by the kernel when that group is
    /// orphaned (the shell that started them in the background ends).
    bool own_group = false;
};

/// `command` run under umockdev-run with the devices of `device_file`.
Command under_umockdev(const std::filesystem::path& device_file, Command command);

/// A PATH value of `first`, then the system's program folders.
std::string path_with(const std::filesystem::path& first);

/// Process ids of the direct children of `pid` (from /proc).
std::vector<int> children_of(int pid);

/// A started process whose output is collected in the background files of a
/// TempDir. Killed (SIGKILL) on destruction if still running, its direct
/// children first: a daemon run under strace or umockdev-run would outlive
/// a failed test otherwise.
class RunningProcess {
public:
    explicit RunningProcess(const Command& command);
    ~RunningProcess();
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    void send_signal(int signal_number) const;
    /// Waits up to `timeout`; on timeout kills the process and sets timed_out.
    ProcessResult wait(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));
    /// What the process has written on standard error so far.
    [[nodiscard]] std::string err_so_far() const;
    /// What the process has written on standard output so far.
    [[nodiscard]] std::string out_so_far() const;

private:
    TempDir io_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

/// Runs a command to its end (or its timeout) and collects everything.
ProcessResult run_command(const Command& command);

/// Polls `predicate` every 10 ms until it holds or `timeout` passes.
bool wait_until(const std::function<bool()>& predicate,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

} // namespace tavo::test
