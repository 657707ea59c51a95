// SPDX-License-Identifier: MIT
// The status with --tablet-mode-only: tavoctl shows the posture the switch
// gives, watchers hear of each change, and a lock holds in either posture.
#include "stub_desktop.hpp"
#include "switch_bed.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::ProcessResult;
using test::RunningProcess;
using test::wait_until;

// The sensor reads left from the start while the switch says laptop, so the screen may turn only
// once tablet mode and an open lock come together. The test takes the two conditions one after the
// other and checks the rotation log between them.
TEST(ControlTabletMode, TheStatusShowsThePostureAndWatchersHearOfEachChange) {
    test::StubDesktop desktop;
    test::SwitchBed bed;
    bed.add(9, false);
    desktop.sensor().left();
    std::vector<std::string> env = bed.env();
    env.push_back("XDG_STATE_HOME=" + (desktop.root() / "state").string());
    RunningProcess daemon(desktop.command({"--tablet-mode-only", "-s", "20"}, env));
    const std::vector<std::string> client_env{"XDG_RUNTIME_DIR=" + desktop.runtime_dir().string()};
    const auto status = [&] { return test::run_command({{TAVOCTL_BINARY, "status"}, client_env, 20s}).out; };
    const std::string pid = std::to_string(daemon.pid());
    ASSERT_TRUE(wait_until([&] { return !status().empty(); })) << daemon.err_so_far();
    // Still normal although the sensor says left: in laptop mode the tilt is not followed, even
    // unlocked.
    EXPECT_EQ(status(), "eDP-1: normal (normal), unlocked, x11, pid " + pid + ", laptop mode (switch)\n");
    const ProcessResult json = test::run_command({{TAVOCTL_BINARY, "status", "--json"}, client_env, 20s});
    EXPECT_NE(json.out.find(R"("tablet_mode":false)"), std::string::npos) << json.out;

    RunningProcess watcher({{TAVOCTL_BINARY, "watch"}, client_env});
    // Its first line out, the daemon counts it as a watcher.
    ASSERT_TRUE(wait_until([&] { return !watcher.out_so_far().empty(); })) << watcher.err_so_far();
    // Locked, tablet mode turns nothing; unlocked, the pass it asks for runs.
    ASSERT_EQ(test::run_command({{TAVOCTL_BINARY, "lock"}, client_env, 20s}).exit_status, 0);
    bed.flip(9, true);
    EXPECT_TRUE(wait_until([&] { return status().ends_with(", tablet mode (switch)\n"); })) << daemon.err_so_far();
    // That nothing turned can be shown only by giving the daemon time to do it wrong, after the
    // status has already shown tablet mode.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(desktop.rotations().empty());
    ASSERT_EQ(test::run_command({{TAVOCTL_BINARY, "unlock"}, client_env, 20s}).exit_status, 0);
    EXPECT_TRUE(wait_until([&] { return desktop.rotations() == std::vector<std::string>{"left"}; }));
    daemon.send_signal(SIGTERM);
    // The daemon has to end first: its end closes the watcher's connection, and without that the
    // wait for the watcher below would have nothing to end it.
    EXPECT_EQ(daemon.wait().err, "");
    const std::string line = "eDP-1: normal (normal), ";
    const std::string laptop = ", laptop mode (switch)\n";
    const std::string tablet = ", tablet mode (switch)\n";
    // Six lines in order: the state at connection, the lock, the flip to tablet, the unlock, the
    // start of the turn and its end. The status requests polled in between change nothing and so
    // add no line.
    EXPECT_EQ(watcher.wait().out, line + "unlocked, x11, pid " + pid + laptop + line + "locked, x11, pid " + pid +
                                      laptop + line + "locked, x11, pid " + pid + tablet + line +
                                      "unlocked, x11, pid " + pid + tablet + line + "unlocked, x11, pid " + pid +
                                      ", tablet mode (switch), turning to left\n" +
                                      "eDP-1: left (270), unlocked, x11, pid " + pid + tablet);
}

} // namespace
} // namespace tavo
