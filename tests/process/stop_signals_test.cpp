// SPDX-License-Identifier: MIT
// A continuous run stopped by a signal still ends as that signal ends a
// process, on a backend with nothing to give back (X11 through stubs), and
// only once the rotation in progress is done.
#include "stub_desktop.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/syscall.h>

namespace tavo {
namespace {

using test::ProcessResult;
using test::RunningProcess;
using test::wait_until;
using ::testing::ElementsAre;

TEST(StopSignalsProcess, AStoppedX11RunDiesOfTheSignalAndNeverRunsSwaymsg) {
    // --sleep 0 too: a run with no pause and nothing to listen to.
    for (const auto& [sleep, signal_number] :
         {std::pair{"20", SIGTERM}, {"20", SIGINT}, {"20", SIGHUP}, {"0", SIGTERM}, {"0", SIGINT}}) {
        SCOPED_TRACE(std::string("--sleep ") + sleep + ", signal " + std::to_string(signal_number));
        const test::StubDesktop desktop;
        desktop.stub("swaymsg", "[]");
        desktop.sensor().right();
        RunningProcess daemon(desktop.command({"-s", sleep, "-k", "-h", desktop.hook("after")}));
        // The turn's last step shows the loop is running, with its handlers
        // in place, and the signal comes after the turn, not during it.
        ASSERT_TRUE(wait_until([&] { return desktop.calls_of("after").size() == 1; })) << daemon.err_so_far();
        daemon.send_signal(signal_number);
        const ProcessResult result = daemon.wait();
        EXPECT_EQ(result.signal, signal_number);
        EXPECT_EQ(result.exit_status, std::nullopt);
        EXPECT_EQ(result.err, "");
        EXPECT_THAT(desktop.rotations(), ElementsAre("right"));
        EXPECT_THAT(desktop.calls_of("swaymsg"), ElementsAre());
    }
}

TEST(StopSignalsProcess, ASignalDuringARotationLetsItFinishFirst) {
    const test::StubDesktop desktop;
    const auto holding = desktop.root() / "holding";
    const auto go = desktop.root() / "go";
    const auto after = desktop.root() / "after";
    desktop.sensor().inverted();
    // The before-hook holds the rotation until the signal has been sent.
    RunningProcess daemon(
        desktop.command({"-s", "20", "--beforehooks",
                         "touch " + holding.string() + "; until [ -e " + go.string() + " ]; do sleep 0.01; done",
                         "--hooks", "touch " + after.string()}));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(holding); })) << daemon.err_so_far();
    daemon.send_signal(SIGTERM);
    test::write_file(go, "");
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(desktop.rotations(), ElementsAre("inverted"));
    EXPECT_TRUE(std::filesystem::exists(after));
}

TEST(StopSignalsProcess, AStopDuringThePauseEndsTheRunWithoutAnotherPass) {
    const test::StubDesktop desktop;
    desktop.sensor().left();
    RunningProcess daemon(desktop.command({"--sleep", "60000"}));
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 1; })) << daemon.err_so_far();
    // In the pause (a ppoll of a minute), the sensor asks for another turn;
    // a pass after the stop would make it.
    ASSERT_TRUE(wait_until([&] { return test::blocked_in(daemon.pid()) == SYS_ppoll; }));
    desktop.sensor().right();
    daemon.send_signal(SIGTERM);
    const ProcessResult result = daemon.wait(std::chrono::seconds(10));
    EXPECT_FALSE(result.timed_out) << "the stop did not end the pause";
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(desktop.rotations(), ElementsAre("left"));
}

} // namespace
} // namespace tavo
