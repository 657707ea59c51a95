// SPDX-License-Identifier: MIT
// Child processes: started with posix_spawnp from an argument vector (never a
// shell), found in PATH, waited for before the daemon goes on. Exit statuses
// are never examined.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavo {

/// The fixed messages of one step that runs a program sharing our streams.
struct ChildMessages {
    std::string_view start_failed; ///< the program could not be started
    std::string_view wait_failed;  ///< waiting for it failed
};

/// Starts programs for the backends, the selection and the hooks. A seam:
/// unit tests pass a recording fake, the daemon the system one.
class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;

    /// Runs argv with standard input empty, standard output captured and
    /// standard error captured and dropped; waits for it and returns what it
    /// wrote on standard output. Failing to start it, collect its output or
    /// wait for it throws FatalError(failure_message, OS error).
    virtual std::string capture(const std::vector<std::string>& argv,
                                std::string_view failure_message) = 0;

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
    std::string capture(const std::vector<std::string>& argv,
                        std::string_view failure_message) override;
    void run(const std::vector<std::string>& argv, const ChildMessages& messages,
             const std::vector<std::string>* environment = nullptr) override;
};

/// The daemon's environment with `NAME=value` entries set or replaced.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

} // namespace tavo
