// SPDX-License-Identifier: MIT
// Hooks that do odd things to the daemon that runs them: close their output,
// send it SIGPIPE, leave children behind, look for its descriptors.
#include "compositor_requests.hpp"
#include "stub_desktop.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::one_head;
using test::Pidof;
using test::ProcessResult;
using test::RunningProcess;
using test::StubDesktop;
using test::wait_until;

/// Runs the daemon with `hooks` as its after-hooks through two rotations (left,
/// then upright again), the second proving it survived the first; a last
/// hook of our own marks the end of each rotation.
ProcessResult rotate_twice_with_hooks(const StubDesktop& desktop, const std::string& hooks,
                                      const std::function<void(const RunningProcess&)>& between = {}) {
    const fs::path done = desktop.root() / "hooks-done";
    const auto rotations_done = [&] { return test::read_file(done).size(); };
    RunningProcess daemon(desktop.command({"--sleep", "5", "--hooks", hooks + ",echo >> '" + done.string() + "'"}));
    desktop.sensor().left();
    EXPECT_TRUE(wait_until([&] { return rotations_done() == 1; }));
    if (between) {
        between(daemon);
    }
    desktop.sensor().normal();
    EXPECT_TRUE(wait_until([&] { return rotations_done() == 2; }));
    daemon.send_signal(SIGKILL);
    return daemon.wait();
}

TEST(HookFaults, AHookThatClosesItsStandardOutputChangesNothingForTheDaemon) {
    StubDesktop desktop;
    const fs::path mark = desktop.root() / "after-close";
    const ProcessResult result =
        rotate_twice_with_hooks(desktop, "exec 1>&- 2>&-; echo lost; echo $? >> '" + mark.string() + "'");
    EXPECT_EQ(result.signal, SIGKILL); // it ran on until killed
    EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "normal"}));
    // echo failed in the hook (status 1) twice; the daemon's own stdout is fine.
    EXPECT_EQ(test::read_file(mark), "1\n1\n");
}

TEST(HookFaults, AHookThatIgnoresSigpipeAndSendsItToTheDaemonDoesNotEndIt) {
    StubDesktop desktop;
    const fs::path mark = desktop.root() / "sigpipe";
    // The hook ignores SIGPIPE, so its write into a pipe without reader fails
    // with EPIPE instead of killing it; then it sends SIGPIPE to the daemon,
    // which ignores it.
    const std::string hook =
        "trap '' PIPE; { sleep 0.1; echo x; echo $? >> '" + mark.string() + "'; } | (exit 0); kill -PIPE $PPID";
    const ProcessResult result = rotate_twice_with_hooks(desktop, hook);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "normal"}));
    EXPECT_EQ(test::read_file(mark), "1\n1\n");
}

TEST(HookFaults, AHookThatLeavesABackgroundChildIsNotWaitedForAndGetsNoDescriptor) {
    StubDesktop desktop;
    const fs::path pid_file = desktop.root() / "background.pid";
    const ProcessResult result = rotate_twice_with_hooks(
        desktop, "sleep 60 & echo $! >> '" + pid_file.string() + "'", [&](const RunningProcess& daemon) {
            // The hook has ended; its child lives on, not as the daemon's child.
            ASSERT_TRUE(wait_until([&] { return !test::read_file(pid_file).empty(); }));
            const int background = std::stoi(test::read_file(pid_file));
            EXPECT_EQ(test::descriptors_of(background), (std::vector<int>{0, 1, 2}));
            EXPECT_TRUE(wait_until([&] { return test::children_of(daemon.pid()).empty(); }));
        });
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "normal"}));
    std::istringstream pids(test::read_file(pid_file));
    int pid = 0;
    int started = 0;
    while (pids >> pid) {
        ++started;
        ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(started, 2);
}

TEST(HookFaults, AHookRunsPastTheHelpersLimitToItsEnd) {
    // A disable/enable pair: an after-hook cut at the helpers' 5 s would
    // leave the device disabled.
    const StubDesktop desktop;
    const fs::path mark = desktop.root() / "touch";
    desktop.sensor().left();
    const ProcessResult result =
        test::run_command(desktop.command({"--oneshot", "-b", "echo disabled >> '" + mark.string() + "'", "-h",
                                           "sleep 5.5; echo enabled >> '" + mark.string() + "'"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(test::read_file(mark), "disabled\nenabled\n");
}

TEST(HookFaults, HooksOnWaylandGetNoDescriptorOfTheDaemon) {
    const StubDesktop scene(Pidof::nothing);
    const test::TestCompositor compositor(one_head(), scene.wayland_socket());
    const fs::path fds = scene.root() / "fds";
    scene.sensor().left();
    const ProcessResult result =
        test::run_command(scene.wayland_command({"--oneshot", "-b", "ls /proc/$$/fd >> '" + fds.string() + "'", "-h",
                                                 "ls /proc/$$/fd >> '" + fds.string() + "'"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(test::read_file(fds), "0\n1\n2\n0\n1\n2\n");
}

} // namespace
} // namespace tavo
