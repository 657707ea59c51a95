// SPDX-License-Identifier: MIT
// Work on its own stack whose blocking steps are steps of the one wait: a
// child's end, a readable descriptor, a time limit, a second stop.
#include "wait/step_runner.hpp"

#include "base/exit.hpp"
#include "test_support.hpp"
#include "wait/stop_signals.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tavo {
namespace {

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Pipe() {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void put() const { EXPECT_EQ(::write(fds[1], "x", 1), 1); }
    int fds[2]{-1, -1};
};

/// The loop's part: waits until the work has ended, 10 s at most; whether
/// it did.
bool wait_until_done(WaitSet& waits, StepRunner& steps, const sigset_t* signal_mask = nullptr) {
    const MonotonicTime limit = MonotonicTime::after_millis(10'000);
    while (steps.in_progress() && !limit.passed()) {
        (void)waits.wait(limit, signal_mask);
        steps.serve_stop();
    }
    return !steps.in_progress();
}

TEST(StepRunner, AChildsEndAdvancesTheWorkWhileTheWaitServesTheRest) {
    const test::TempDir folder;
    const std::string flag = (folder / "flag").string();
    WaitSet waits;
    StepRunner steps(waits, nullptr);
    SystemProcessRunner runner;
    runner.wait_through(&steps);
    CapturedRun run;
    // The child ends only once a handler has run, so the wait must serve
    // while the work waits for it.
    steps.start([&] {
        run = runner.capture_run({"sh", "-c", "while [ ! -e '" + flag + "' ]; do sleep 0.01; done; echo done"},
                                 ChildMessages{"no start", "no wait"});
    });
    EXPECT_TRUE(steps.in_progress()) << "start returns at the first step";
    EXPECT_FALSE(steps.on_stack());
    Pipe request;
    waits.add(request.fds[0], POLLIN, [&](short) {
        char byte = 0;
        (void)!::read(request.fds[0], &byte, 1);
        std::ofstream{flag};
    });
    request.put();
    ASSERT_TRUE(wait_until_done(waits, steps));
    EXPECT_EQ(run.output, "done\n");
    EXPECT_TRUE(run.status.succeeded());
}

TEST(StepRunner, AReadableDescriptorOrTheTimeLimitAdvancesAStep) {
    WaitSet waits;
    StepRunner steps(waits, nullptr);
    Pipe answer;
    std::vector<std::string> seen;
    steps.start([&] {
        pollfd own{answer.fds[0], POLLIN, 0};
        EXPECT_TRUE(steps.wait(std::span(&own, 1), 60'000));
        seen.push_back(own.revents & POLLIN ? "answer" : "nothing");
        own.revents = 0;
        EXPECT_TRUE(steps.wait(std::span<pollfd>(), 10));
        seen.emplace_back("limit");
    });
    EXPECT_TRUE(seen.empty());
    answer.put();
    ASSERT_TRUE(wait_until_done(waits, steps));
    EXPECT_EQ(seen, (std::vector<std::string>{"answer", "limit"}));

    // A helper past its limit is ended; the limit is a timer of the wait.
    SystemProcessRunner runner;
    runner.wait_through(&steps);
    CapturedRun run;
    steps.start([&] { run = runner.capture_run({"sleep", "60"}, ChildMessages{"no start", "no wait", 100}); });
    ASSERT_TRUE(wait_until_done(waits, steps));
    EXPECT_TRUE(run.status.timed_out());
}

TEST(StepRunner, WhatTheWorkThrowsComesOutOfTheWaitAndAWorkLeftWaitingIsUnwound) {
    WaitSet waits;
    Pipe answer;
    {
        StepRunner steps(waits, nullptr);
        steps.start([&] {
            pollfd own{answer.fds[0], POLLIN, 0};
            (void)steps.wait(std::span(&own, 1), std::nullopt);
            throw FatalError("A step failed", "badly");
        });
        answer.put();
        EXPECT_THROW((void)waits.wait(std::nullopt, nullptr), FatalError);
        EXPECT_FALSE(steps.in_progress());
    }
    bool unwound = false;
    {
        StepRunner steps(waits, nullptr);
        steps.start([&] {
            struct Unwound {
                bool& flag;
                ~Unwound() { flag = true; }
            } mark{unwound};
            pollfd never{-1, POLLIN, 0};
            (void)steps.wait(std::span(&never, 1), std::nullopt);
            ADD_FAILURE() << "resumed as if its step were ready";
        });
    }
    EXPECT_TRUE(unwound);
    EXPECT_FALSE(waits.step_pending());
}

// A first stop lets a hook run on; a second ends it at once, with its group.
TEST(StepRunnerDeathTest, ASecondStopDuringAStepEndsTheHookAndItsGroup) {
    EXPECT_EXIT(
        {
            const test::TempDir folder;
            const std::string pid_file = (folder / "background").string();
            catch_stop_signals();
            WaitSet waits;
            serve_stop_signals(waits);
            StepRunner steps(waits, stop_signal_wait_mask());
            SystemProcessRunner runner;
            runner.wait_through(&steps);
            steps.start([&] {
                runner.run({"bash", "-c", "sleep 60 & echo $! > '" + pid_file + "'; wait"},
                           ChildMessages{"no start", "no wait", 0, true});
            });
            // Served while the hook runs, until it has said its child.
            const auto background = [&] {
                std::string pid;
                std::ifstream(pid_file) >> pid;
                return pid;
            };
            while (background().empty()) {
                (void)waits.wait(MonotonicTime::after_millis(10), stop_signal_wait_mask());
            }
            std::raise(SIGTERM);
            while (!stop_requested().load()) {
                (void)waits.wait(std::nullopt, stop_signal_wait_mask());
                steps.serve_stop();
            }
            const bool ran_on = steps.in_progress();
            std::raise(SIGINT);
            bool ended = false;
            try {
                (void)wait_until_done(waits, steps, stop_signal_wait_mask());
            } catch (const StopRequested&) {
                ended = !steps.in_progress();
            }
            // The background sleep was killed with the hook's group: gone,
            // or a zombie until whoever adopted it reaps it. A kill is
            // delivered after the call that sends it returns.
            const bool group_gone = test::wait_until([&] {
                std::string stat;
                std::getline(std::ifstream("/proc/" + background() + "/stat"), stat);
                return stat.empty() || stat.find(") Z ") != std::string::npos;
            });
            std::_Exit((ran_on ? 0 : 1) | (ended ? 0 : 2) | (group_gone ? 0 : 4));
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace tavo
