// SPDX-License-Identifier: MIT
// A continuous run stopped by a signal still ends as that signal ends a
// process, on a backend with nothing to give back (X11 through stubs), and
// only once the rotation in progress is done.
#include "stub_desktop.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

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

TEST(StopSignalsProcess, ASignalDuringATurnLetsItFinishWithItsHooksAndHelpers) {
    // The step that is running when the signal comes takes a second of its
    // own: far past the short grace a stop once gave it.
    for (const bool in_hook : {true, false}) {
        SCOPED_TRACE(in_hook ? "during a before-hook" : "during xrandr -o");
        const test::StubDesktop desktop;
        const auto started = desktop.root() / "started";
        const auto after = desktop.root() / "after";
        const std::string slow_step = "touch " + started.string() + "; sleep 1";
        std::vector<std::string> args{"-s", "20", "--hooks", "echo after >> " + after.string()};
        if (in_hook) {
            args.insert(args.end(), {"--beforehooks", slow_step + "; echo done >> " + after.string()});
        } else {
            const auto listing = desktop.root() / "listing";
            test::write_file(listing, test::xrandr_listing(""));
            desktop.script("xrandr", "if [[ \"${1-}\" == -o ]]; then " + slow_step + "; fi\n" +
                                         desktop.record("xrandr \"$@\"") + "\n[[ \"${1-}\" == -o ]] || cat '" +
                                         listing.string() + "'\n");
        }
        desktop.sensor().inverted();
        RunningProcess daemon(desktop.command(args));
        ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(started); })) << daemon.err_so_far();
        daemon.send_signal(SIGTERM);
        const ProcessResult result = daemon.wait();
        EXPECT_EQ(result.signal, SIGTERM);
        EXPECT_EQ(result.err, "");
        EXPECT_THAT(desktop.rotations(), ElementsAre("inverted"));
        EXPECT_EQ(test::read_file(after), in_hook ? "done\nafter\n" : "after\n");
    }
}

TEST(StopSignalsProcess, ASecondSignalEndsTheTurnAtOnceAndTheHooksWholeGroup) {
    const test::StubDesktop desktop;
    const auto background = desktop.root() / "background";
    desktop.sensor().inverted();
    // The hook's shell waits for a child of its own, which only the end of
    // its whole group ends.
    RunningProcess daemon(
        desktop.command({"-s", "20", "--beforehooks", "sleep 600 & echo $! > " + background.string() + "; wait",
                         "--hooks", desktop.record("after")}));
    ASSERT_TRUE(wait_until([&] { return !test::read_file(background).empty(); })) << daemon.err_so_far();
    const int sleeper = std::stoi(test::read_file(background));
    daemon.send_signal(SIGTERM);
    ASSERT_TRUE(wait_until([&] { return !test::signal_pending(daemon.pid()); }));
    daemon.send_signal(SIGTERM);
    const ProcessResult result = daemon.wait(std::chrono::seconds(10));
    EXPECT_FALSE(result.timed_out) << "the second signal did not end the turn";
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(desktop.rotations(), ElementsAre());
    EXPECT_THAT(desktop.calls_of("after"), ElementsAre());
    // Killed, then reaped by whoever adopted it.
    EXPECT_TRUE(wait_until([&] { return ::kill(sleeper, 0) != 0 || test::state_of(sleeper) == 'Z'; }));
    ::kill(sleeper, SIGKILL);
}

TEST(StopSignalsProcess, ATerminalsInterruptOfAOneshotRunEndsItsHookToo) {
    // A --oneshot run serves no stop signals: Ctrl-C goes to the terminal's
    // whole foreground group, and the hook must be in it, not run on after
    // tavo has gone. setsid makes tavo the leader of a group of its own.
    const test::StubDesktop desktop;
    const auto hook_shell = desktop.root() / "hook_shell";
    desktop.sensor().inverted();
    test::Command command =
        desktop.command({"--oneshot", "--beforehooks", "echo $$ > " + hook_shell.string() + "; sleep 600; true"});
    command.argv.insert(command.argv.begin(), "setsid");
    RunningProcess daemon(command);
    ASSERT_TRUE(wait_until([&] { return !test::read_file(hook_shell).empty(); })) << daemon.err_so_far();
    const int shell = std::stoi(test::read_file(hook_shell));
    ASSERT_EQ(::kill(-daemon.pid(), SIGINT), 0);
    EXPECT_EQ(daemon.wait().signal, SIGINT);
    EXPECT_TRUE(wait_until([&] { return ::kill(shell, 0) != 0 || test::state_of(shell) == 'Z'; }));
    ::kill(shell, SIGKILL);
}

TEST(StopSignalsProcess, AStopDuringThePauseEndsTheRunWithoutAnotherPass) {
    const test::StubDesktop desktop;
    desktop.sensor().left();
    RunningProcess daemon(desktop.command({"--sleep", "60000", "-h", desktop.hook("after")}));
    // In the pause (a ppoll of a minute, after the turn's after-hook), the
    // sensor asks for another turn; a pass after the stop would make it.
    ASSERT_TRUE(wait_until([&] { return desktop.calls_of("after").size() == 1; })) << daemon.err_so_far();
    ASSERT_TRUE(wait_until([&] { return test::pausing(daemon.pid()); }));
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
