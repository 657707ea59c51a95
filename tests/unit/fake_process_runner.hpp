// SPDX-License-Identifier: MIT
// A ProcessRunner that starts nothing: it records every request, answers
// captures from a table, and can play a program that cannot be started or
// waited for.
#pragma once

#include "exit.hpp"
#include "process.hpp"

#include <cerrno>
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
    std::string wait_failed;  ///< empty for captures, which have one message
    std::optional<std::vector<std::string>> environment;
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
    /// When set, every request also appends its argv, joined by spaces.
    std::vector<std::string>* journal = nullptr;

    std::string capture(const std::vector<std::string>& argv, std::string_view failure_message) override {
        record(Invocation{argv, true, std::string(failure_message), "", std::nullopt});
        fail_if_told(argv, failure_message, failure_message);
        const auto found = outputs.find(argv);
        return found == outputs.end() ? std::string() : found->second;
    }

    void run(const std::vector<std::string>& argv, const ChildMessages& messages,
             const std::vector<std::string>* environment) override {
        record(Invocation{argv, false, std::string(messages.start_failed), std::string(messages.wait_failed),
                          environment != nullptr ? std::optional(*environment) : std::nullopt});
        fail_if_told(argv, messages.start_failed, messages.wait_failed);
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
