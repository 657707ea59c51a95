// SPDX-License-Identifier: MIT
// Child processes: started with posix_spawnp from an argument vector (never a
// shell), found in PATH, waited for before the daemon goes on.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

/// The fixed messages of one step that runs a program sharing our streams.
struct ChildMessages {
    std::string_view start_failed; ///< the program could not be started
    std::string_view wait_failed;  ///< waiting for it failed
};

/// How a child ended: its exit status, or the signal that ended it.
struct ChildStatus {
    int exit_code = 0; ///< meaningful when `signal` is 0
    int signal = 0;    ///< the signal that ended the child, or 0

    [[nodiscard]] bool succeeded() const { return signal == 0 && exit_code == 0; }
};

/// "exited with status 1" or "was killed by signal 9 (Killed)".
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

/// The real thing: posix_spawnp, default signal dispositions and an empty mask
/// in every child, descriptors beyond 0-2 never inherited.
class SystemProcessRunner final : public ProcessRunner {
public:
    CapturedRun capture_run(const std::vector<std::string>& argv, const ChildMessages& messages) override;
    void run(const std::vector<std::string>& argv, const ChildMessages& messages,
             const std::vector<std::string>* environment = nullptr) override;
};

/// The daemon's environment with `NAME=value` entries set or replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

} // namespace tavo
