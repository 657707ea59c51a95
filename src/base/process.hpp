// SPDX-License-Identifier: MIT
// Child processes: started with posix_spawnp from an argument vector (never a
// shell), found in PATH, waited for before the daemon goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <poll.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

/// How long a helper program (xrandr, xinput, swaymsg, pidof) may run: as
/// long as an exchange with a compositor. Past it the helper is ended.
inline constexpr std::uint64_t helper_limit_millis = 5000;

/// The fixed messages of one step that runs a program, and its time limit.
struct ChildMessages {
    std::string_view start_failed; ///< the program could not be started
    std::string_view wait_failed;  ///< waiting for it failed
    /// Past this the child gets SIGTERM, then SIGKILL; 0: no limit (hooks,
    /// which are the user's).
    std::uint64_t limit_millis = helper_limit_millis;
    /// Started in a process group of its own (a hook) when waited for
    /// through a ChildWait, so that a run ended at once can end the children
    /// it left running too; with the plain wait it stays in tavo's group.
    bool own_group = false;
};

/// How a child ended: its exit status, or the signal that ended it, or
/// ended by us for running past its limit.
struct ChildStatus {
    int exit_code = 0; ///< meaningful when `signal` is 0
    int signal = 0;    ///< the signal that ended the child, or 0
    /// The limit it ran past, in milliseconds; 0 when it ended by itself.
    std::uint64_t timed_out_after_millis = 0;

    [[nodiscard]] bool succeeded() const { return signal == 0 && exit_code == 0 && timed_out_after_millis == 0; }
    [[nodiscard]] bool timed_out() const { return timed_out_after_millis != 0; }
};

/// "exited with status 1", "was killed by signal 9 (Killed)" or "did not
/// finish within 5 s".
std::string describe_child_status(const ChildStatus& status);

/// What a captured child left behind.
struct CapturedRun {
    std::string output;       ///< all it wrote on standard output
    std::string error_output; ///< the start of its standard error (error_output_limit bytes at most)
    ChildStatus status;
};

/// How much of a captured child's standard error is kept: enough for the
/// line that says what went wrong, never a flood held in memory.
inline constexpr std::size_t error_output_limit = 4096;

/// The first line of `text`, without its newline (all of it if it has none).
std::string_view first_line(std::string_view text);

/// "<what>" with ": <first line of the child's standard error>" after it
/// when that line is not empty.
std::string with_error_line(std::string what, const CapturedRun& run);

/// Starts programs for the backends, the selection and the hooks. A seam:
/// unit tests pass a recording fake, the daemon the system one.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    /// Runs argv with standard input empty and standard output and error
    /// captured; waits for it and returns what it left. Failing to start it
    /// throws FatalError(messages.start_failed, OS error), failing to collect
    /// its output or to wait for it FatalError(messages.wait_failed, ...).
    virtual CapturedRun capture_run(const std::vector<std::string>& argv, const ChildMessages& messages) = 0;

    /// capture_run with one message for every failure, for callers that want
    /// only the standard output; the exit status is not examined.
    std::string capture(const std::vector<std::string>& argv, std::string_view failure_message) {
        return capture_run(argv, ChildMessages{failure_message, failure_message}).output;
    }

    /// Runs argv with the daemon's standard streams and waits for it.
    /// `environment` replaces the daemon's environment when not null
    /// ("NAME=value" entries). Throws FatalError with the matching message.
    virtual void run(const std::vector<std::string>& argv, const ChildMessages& messages,
                     const std::vector<std::string>* environment = nullptr) = 0;

    ProcessRunner() = default;
    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;
};

/// Where a runner waits while its child runs. By default a plain ppoll on
/// the child's descriptors; in a continuous run the wait is a step of the
/// daemon's one wait (wait/step_runner.hpp): the work that started the
/// child returns to the loop's wait, which serves everything else it
/// listens to meanwhile and resumes the work once the child is done.
class ChildWait {
public:
    virtual ~ChildWait() = default;
    /// Blocks until one of `fds` is ready (their revents filled in) or
    /// `timeout_millis` has passed (none: no limit). False when a signal cut
    /// it short. Throws FatalError when waiting fails.
    virtual bool wait(std::span<pollfd> fds, std::optional<std::uint64_t> timeout_millis) = 0;
    /// Whether the run must end at once (a second stop signal): the child
    /// is ended then (a hook with its whole process group) and abandon() is
    /// called. A first stop lets every child run to its end or its limit.
    [[nodiscard]] virtual bool stopping() const = 0;
    /// Called once a child was ended for a stop; throws what ends the run.
    [[noreturn]] virtual void abandon() = 0;

    ChildWait() = default;
    ChildWait(const ChildWait&) = delete;
    ChildWait& operator=(const ChildWait&) = delete;
};

/// The plain wait of a run that serves nothing else (start-up, --oneshot,
/// the close): ppoll on `fds` alone, the mask as it is. False when a signal
/// cut it short; FatalError(failure_message, ...) when it fails.
bool plain_wait(std::span<pollfd> fds, std::optional<std::uint64_t> timeout_millis, std::string_view failure_message);

/// The real thing: posix_spawnp, default signal dispositions and an empty mask
/// in every child, descriptors beyond 0-2 never inherited. Each child is
/// waited for through a pidfd, with its time limit; a helper that runs past
/// it is ended (SIGTERM, then SIGKILL) and its status says so.
class SystemProcessRunner final : public ProcessRunner {
public:
    CapturedRun capture_run(const std::vector<std::string>& argv, const ChildMessages& messages) override;
    void run(const std::vector<std::string>& argv, const ChildMessages& messages,
             const std::vector<std::string>* environment = nullptr) override;

    /// Waits through `wait` from now on; null: a plain ppoll. `wait` must
    /// outlive its use here.
    void wait_through(ChildWait* wait) { wait_ = wait; }

private:
    ChildWait* wait_ = nullptr;
};

/// The daemon's environment with `NAME=value` entries set or replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

} // namespace tavo
