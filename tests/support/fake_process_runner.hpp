// SPDX-License-Identifier: MIT
// A ProcessRunner that starts nothing: it records every request, answers
// captures from a table, and can play a program that cannot be started or
// waited for.
#pragma once

#include "base/exit.hpp"
#include "base/process.hpp"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavo::test {

struct Invocation {
    std::vector<std::string> argv;
    bool captured = false;
    std::string start_failed; ///< the message given for a start failure
    std::string wait_failed;  ///< the message given for a failed wait
    std::optional<std::vector<std::string>> environment;
};

/// How a captured program ends when it fails: its status and standard error.
struct FailedRun {
    ChildStatus status;
    std::string error_output;
};

class FakeProcessRunner final : public ProcessRunner {
public:
    std::vector<Invocation> invocations;
    /// Standard output of a captured run, by exact argument vector; "" if absent.
    std::map<std::vector<std::string>, std::string> outputs;
    /// Programs (argv[0]) that cannot be started: ENOENT.
    std::set<std::string> missing;
    /// Programs (argv[0]) that start but cannot be waited for: ECHILD.
    std::set<std::string> unwaitable;
    /// Captured programs that end with a failure, by the start of their
    /// argument vector ({"xrandr", "-o"}); the longest matching start wins.
    std::map<std::vector<std::string>, FailedRun> failures;
    /// When set, every request also appends its argv, joined by spaces.
    std::vector<std::string>* journal = nullptr;
    /// Called while a run() is in progress (what a hook's wait would serve).
    std::function<void()> on_run;

    CapturedRun capture_run(const std::vector<std::string>& argv, const ChildMessages& messages) override {
        record(Invocation{argv, true, std::string(messages.start_failed), std::string(messages.wait_failed),
                          std::nullopt});
        fail_if_told(argv, messages.start_failed, messages.wait_failed);
        CapturedRun captured;
        if (const auto found = outputs.find(argv); found != outputs.end()) {
            captured.output = found->second;
        }
        std::size_t longest = 0;
        for (const auto& [start, failure] : failures) {
            if (start.size() > longest && start.size() <= argv.size() &&
                std::equal(start.begin(), start.end(), argv.begin())) {
                longest = start.size();
                captured.status = failure.status;
                captured.error_output = failure.error_output;
            }
        }
        return captured;
    }

    void run(const std::vector<std::string>& argv, const ChildMessages& messages,
             const std::vector<std::string>* environment) override {
        record(Invocation{argv, false, std::string(messages.start_failed), std::string(messages.wait_failed),
                          environment != nullptr ? std::optional(*environment) : std::nullopt});
        fail_if_told(argv, messages.start_failed, messages.wait_failed);
        if (on_run) {
            on_run();
        }
    }

private:
    void record(Invocation invocation) {
        if (journal != nullptr) {
            std::string line;
            for (const auto& arg : invocation.argv) {
                line += (line.empty() ? "" : " ") + arg;
            }
            journal->push_back(line);
        }
        invocations.push_back(std::move(invocation));
    }

    void fail_if_told(const std::vector<std::string>& argv, std::string_view start_failed,
                      std::string_view wait_failed) const {
        if (missing.count(argv.at(0)) != 0) {
            fail_with_os_error(start_failed, ENOENT);
        }
        if (unwaitable.count(argv.at(0)) != 0) {
            fail_with_os_error(wait_failed, ECHILD);
        }
    }
};

} // namespace tavo::test
