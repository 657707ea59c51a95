// Helpers for tests that run real programs: temporary folders, a fake IIO
// sensor tree, recording stub programs, and running a command with a clean
// environment and a timeout.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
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

/// Writes an executable `name` in `dir` that appends its argument vector
/// (name first) to `log` and then prints `output` on standard output.
/// Use read_invocations to read the log back.
void write_recording_stub(const std::filesystem::path& dir, const std::string& name, const std::filesystem::path& log,
                          const std::string& output = "");

/// The argument vectors a recording stub logged, in order; each starts with
/// the stub's name. Arguments are kept exactly (spaces, tabs, newlines).
std::vector<std::vector<std::string>> read_invocations(const std::filesystem::path& log);

/// A fake sysfs IIO tree: root/iio:deviceN/in_accel_{x,y,z}_raw.
class FakeSensor {
public:
    explicit FakeSensor(std::filesystem::path root, int device_number = 0);
    /// Rewrites the three axis files (each value followed by a line feed).
    void tilt(int x, int y, int z) const;
    /// The --device value that finds this sensor.
    [[nodiscard]] std::string pattern() const { return (root_ / "iio:device*").string(); }
    [[nodiscard]] std::filesystem::path device_dir() const { return dir_; }

    // Raw readings for the four postures (about 1 g on the right axis).
    static constexpr int one_g = 1000;
    void normal() const { tilt(0, -one_g, 0); }
    void inverted() const { tilt(0, one_g, 0); }
    void left() const { tilt(one_g, 0, 0); }
    void right() const { tilt(-one_g, 0, 0); }
    void flat() const { tilt(0, 0, one_g); }

private:
    std::filesystem::path root_;
    std::filesystem::path dir_;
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
};

/// A PATH value of `first`, then the system's program folders.
std::string path_with(const std::filesystem::path& first);

/// A started process whose output is collected in the background files of a
/// TempDir. Killed (SIGKILL) on destruction if still running.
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
