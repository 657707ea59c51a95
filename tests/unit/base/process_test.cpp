// SPDX-License-Identifier: MIT
#include "base/process.hpp"

#include "base/exit.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <poll.h>
#include <sstream>

namespace tavo {
namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

constexpr ChildMessages messages{"could not start", "could not wait"};
constexpr unsigned long long glibc_internal_signals = (1ULL << 31) | (1ULL << 32);

/// Ignores SIGPIPE and blocks SIGUSR1 in the test process while it lives, as
/// the daemon (and whoever started it) might.
class UnusualSignalState {
public:
    UnusualSignalState() {
        old_pipe_ = std::signal(SIGPIPE, SIG_IGN);
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        sigprocmask(SIG_BLOCK, &usr1, &old_mask_);
    }
    ~UnusualSignalState() {
        sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
        std::signal(SIGPIPE, old_pipe_);
    }
    UnusualSignalState(const UnusualSignalState&) = delete;
    UnusualSignalState& operator=(const UnusualSignalState&) = delete;

private:
    sigset_t old_mask_{};
    void (*old_pipe_)(int) = SIG_DFL;
};

TEST(SystemProcessRunner, CaptureKeepsStandardOutputAndDropsStandardError) {
    SystemProcessRunner runner;
    // The exit status is not looked at.
    EXPECT_EQ(runner.capture({"bash", "-c", "echo out; echo err >&2; printf 'no newline'; exit 3"}, "x"),
              "out\nno newline");
    // Far more than a pipe holds on standard error before anything on
    // standard output: reading one pipe to its end first would deadlock.
    const std::string output = runner.capture(
        {"bash", "-c", "head -c 1000000 /dev/zero | tr '\\0' e >&2; head -c 300000 /dev/zero | tr '\\0' o"}, "x");
    EXPECT_EQ(output, std::string(300000, 'o'));
}

TEST(SystemProcessRunner, CapturedChildReadsEmptyInputAndHoldsOnlyItsOwnPipes) {
    SystemProcessRunner runner;
    EXPECT_EQ(runner.capture({"readlink", "/proc/self/fd/0"}, "x"), "/dev/null\n");
    // Standard output and error are our two pipes. The read ends we keep must
    // not reach the child: no other descriptor of it may name those pipes.
    // (Descriptors the test process itself inherited do not matter here.)
    std::istringstream listing(runner.capture({"find", "/proc/self/fd/", "-mindepth", "1", "-printf", "%f %l\n"}, "x"));
    std::map<std::string, std::string> targets;
    for (std::string fd, target; listing >> fd >> target;) {
        targets[fd] = target;
    }
    ASSERT_TRUE(targets["1"].starts_with("pipe:")) << targets["1"];
    ASSERT_TRUE(targets["2"].starts_with("pipe:")) << targets["2"];
    EXPECT_NE(targets["1"], targets["2"]);
    for (const auto& [fd, target] : targets) {
        if (fd != "1" && fd != "2") {
            EXPECT_NE(target, targets["1"]) << "descriptor " << fd;
            EXPECT_NE(target, targets["2"]) << "descriptor " << fd;
        }
    }
}

/// SigIgn and SigBlk of a /proc/<pid>/status text, as numbers.
std::pair<unsigned long long, unsigned long long> ignored_and_blocked(const std::string& status) {
    std::istringstream lines(status);
    unsigned long long ignored = ~0ULL;
    unsigned long long blocked = ~0ULL;
    for (std::string key, value; lines >> key >> value;) {
        if (key == "SigIgn:") {
            ignored = std::stoull(value, nullptr, 16);
        } else if (key == "SigBlk:") {
            blocked = std::stoull(value, nullptr, 16);
        }
    }
    return {ignored, blocked};
}

TEST(SystemProcessRunner, ChildrenStartWithDefaultSignalsAndAnEmptyMask) {
    const UnusualSignalState unusual;
    SystemProcessRunner runner;
    const std::vector<std::string> argv{"grep", "-E", "^Sig(Ign|Blk):", "/proc/self/status"};
    const test::TempDir dir;
    const std::string file = (dir / "status").string();
    runner.run({"bash", "-c", "exec grep -E '^Sig(Ign|Blk):' /proc/self/status > '" + file + "'"}, messages);

    for (const std::string& status : {runner.capture(argv, "x"), test::read_file(file)}) {
        const auto [ignored, blocked] = ignored_and_blocked(status);
        // glibc's posix_spawn leaves its two internal signals, 32 and 33,
        // ignored in the child; no program linked with glibc can see them.
        EXPECT_EQ(ignored & ~glibc_internal_signals, 0U) << status;
        EXPECT_EQ(blocked, 0U) << status;
    }
}

TEST(SystemProcessRunner, RunUsesTheGivenEnvironmentOrOurs) {
    const test::TempDir dir;
    const std::string file = (dir / "env").string();
    test::ScopedEnvironment inherited;
    inherited.set("TAVO_TEST_INHERITED", "ours");
    SystemProcessRunner runner;
    const std::string print = "printf '%s|%s' \"${TAVO_TEST_INHERITED-unset}\" \"${GIVEN-unset}\" > '" + file + "'";

    runner.run({"bash", "-c", print}, messages);
    EXPECT_EQ(test::read_file(file), "ours|unset");
    const std::vector<std::string> environment{"GIVEN=a value"};
    runner.run({"bash", "-c", print}, messages, &environment);
    EXPECT_EQ(test::read_file(file), "unset|a value");
}

TEST(EnvironmentWith, ReplacesByWholeNameAndAddsTheRest) {
    const auto environment = [] {
        test::ScopedEnvironment ours;
        ours.set("TAVO_TEST_X", "old").set("TAVO_TEST_XY", "keep");
        return environment_with({"TAVO_TEST_X=new", "TAVO_TEST_NEW=1"});
    }();

    EXPECT_EQ(std::count(environment.begin(), environment.end(), "TAVO_TEST_X=new"), 1);
    EXPECT_THAT(environment, Not(Contains("TAVO_TEST_X=old")));
    EXPECT_THAT(environment, Contains("TAVO_TEST_XY=keep"));
    EXPECT_THAT(environment, Contains("TAVO_TEST_NEW=1"));
    EXPECT_THAT(environment, Contains("PATH=" + std::string(std::getenv("PATH"))));
}

TEST(SystemProcessRunner, ProgramThatCannotStartEndsWithTheStepsMessage) {
    const test::TempDir dir;
    test::write_file(dir / "not-executable", "#!/bin/bash\n");
    struct Case {
        std::string program;
        std::string cause;
    };
    const std::vector<Case> cases{
        {"tavo-test-no-such-program", "No such file or directory"},
        {(dir / "not-executable").string(), "Permission denied"},
    };
    SystemProcessRunner runner;
    for (const auto& c : cases) {
        try {
            (void)runner.capture({c.program}, "capture step");
            ADD_FAILURE() << c.program << " started";
        } catch (const FatalError& error) {
            EXPECT_EQ(error.what(), "capture step: " + c.cause);
        }
        try {
            runner.run({c.program}, messages);
            ADD_FAILURE() << c.program << " started";
        } catch (const FatalError& error) {
            EXPECT_EQ(error.what(), "could not start: " + c.cause);
        }
    }
}

TEST(SystemProcessRunner, WaitThatFailsEndsWithTheStepsMessage) {
    // With SIGCHLD ignored the kernel reaps the child itself and waitpid
    // fails with ECHILD.
    const auto old_handler = std::signal(SIGCHLD, SIG_IGN);
    SystemProcessRunner runner;
    std::string run_error;
    std::string capture_error;
    try {
        runner.run({"true"}, messages);
    } catch (const FatalError& error) {
        run_error = error.what();
    }
    try {
        (void)runner.capture({"echo", "hi"}, "capture step");
    } catch (const FatalError& error) {
        capture_error = error.what();
    }
    std::signal(SIGCHLD, old_handler);
    EXPECT_EQ(run_error, "could not wait: No child processes");
    EXPECT_EQ(capture_error, "capture step: No child processes");
}

} // namespace
} // namespace tavo

namespace tavo {
namespace {

/// A ChildWait that asks to end at once (a second stop signal) once `ready`
/// holds, and says so when abandoned.
struct StoppingWait final : ChildWait {
    struct Abandoned {};
    std::function<bool()> ready = [] { return true; };
    bool wait(std::span<pollfd> fds, std::optional<std::uint64_t> timeout_millis) override {
        constexpr std::uint64_t look_again = 10;
        return ::poll(fds.data(), fds.size(),
                      static_cast<int>(std::min(timeout_millis.value_or(look_again), look_again))) >= 0;
    }
    [[nodiscard]] bool stopping() const override { return ready(); }
    [[noreturn]] void abandon() override { throw Abandoned{}; }
};

TEST(SystemProcessRunner, AHelperPastItsLimitIsEndedEvenIfItIgnoresSigterm) {
    SystemProcessRunner runner;
    const ChildMessages one_second{"could not start", "could not wait", 1000};
    for (const std::string script : {"echo early; exec sleep 60", "trap '' TERM; echo early; sleep 60; echo late"}) {
        const CapturedRun run = runner.capture_run({"bash", "-c", script}, one_second);
        EXPECT_TRUE(run.status.timed_out()) << script;
        EXPECT_FALSE(run.status.succeeded());
        EXPECT_EQ(describe_child_status(run.status), "did not finish within 1 s");
        // What it said before it hung is kept.
        EXPECT_EQ(run.output, "early\n") << script;
    }
    // A helper that ends in time is not touched, and a hook has no limit.
    EXPECT_TRUE(runner.capture_run({"sleep", "0.1"}, one_second).status.succeeded());
    EXPECT_NO_THROW(runner.run({"sleep", "1.2"}, ChildMessages{"could not start", "could not wait", 0}));
}

TEST(SystemProcessRunner, AnEndAtOnceEndsAHelperAndAHookWithItsWholeGroup) {
    SystemProcessRunner runner;
    StoppingWait stopping;
    runner.wait_through(&stopping);
    EXPECT_THROW((void)runner.capture_run({"sleep", "60"}, messages), StoppingWait::Abandoned);
    // A hook's shell waits for a child of its own: the group goes with it.
    const test::TempDir folder;
    const auto pid_file = folder / "background";
    stopping.ready = [&] { return !test::read_file(pid_file).empty(); };
    EXPECT_THROW(runner.run({"bash", "-c", "sleep 60 & echo $! > '" + pid_file.string() + "'; wait"},
                            ChildMessages{"could not start", "could not wait", 0, true}),
                 StoppingWait::Abandoned);
    const int background = std::stoi(test::read_file(pid_file));
    // Killed, then reaped by whoever adopted it (or a zombie till then).
    const auto ended = [&] {
        const std::string stat = test::read_file("/proc/" + std::to_string(background) + "/stat");
        return stat.empty() || stat.find(") Z ") != std::string::npos;
    };
    EXPECT_TRUE(test::wait_until(ended));
    ::kill(background, SIGKILL);
}

} // namespace
} // namespace tavo
