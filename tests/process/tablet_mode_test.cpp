// SPDX-License-Identifier: MIT
// --tablet-mode-only on an emulated convertible: the daemon on the stub X11
// desktop, its tablet-mode switches in a umockdev testbed, moved while it
// runs. Laptop mode means normal and silence, tablet mode means turning.
#include "convertible.hpp"
#include "real_peers.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::ProcessResult;
using test::RunningProcess;
using test::wait_until;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

/// The testbed's nodes (ptys) that `pid` holds open.
std::vector<fs::path> held_nodes(int pid) {
    std::vector<fs::path> nodes;
    for (const int fd : test::descriptors_of(pid)) {
        std::error_code ignored;
        const fs::path target = fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ignored);
        if (target.string().starts_with("/dev/pts/")) {
            nodes.push_back(target);
        }
    }
    return nodes;
}

/// Whether `pid` holds the testbed's node for event<number> open.
bool holds_switch(int pid, const test::SwitchBed& bed, int number) {
    const auto nodes = held_nodes(pid);
    return std::find(nodes.begin(), nodes.end(), fs::read_symlink(bed.node_path(number))) != nodes.end();
}

TEST(TabletModeProcess, LaptopMeansNormalAndSilenceTabletMeansTurning) {
    Convertible device;
    device.laptop_with_the_screen_left();
    RunningProcess daemon(device.command({"-s", "30"}));

    // Laptop at start-up: turned to normal with the hooks, and no pass (the
    // sensor says right) and no wakeup at all afterwards.
    ASSERT_TRUE(device.turned({"normal"})) << daemon.err_so_far();
    ASSERT_TRUE(wait_until([&] { return device.hooks().size() == 1; }));
    EXPECT_THAT(device.hooks(), ElementsAre("normal 270"));
    EXPECT_TRUE(test::stays_silent(daemon.pid()));
    EXPECT_THAT(device.desktop.rotations(), ElementsAre("normal"));

    device.bed.flip(9, true);
    ASSERT_TRUE(device.turned({"normal", "right"})) << daemon.err_so_far();

    device.bed.flip(9, false);
    ASSERT_TRUE(device.turned({"normal", "right", "normal"})) << daemon.err_so_far();
    ASSERT_TRUE(wait_until([&] { return device.hooks().size() == 3; }));
    EXPECT_THAT(device.hooks(), ElementsAre("normal 270", "90 normal", "normal 90"));
    EXPECT_TRUE(test::stays_silent(daemon.pid()));

    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "");
}

TEST(TabletModeProcess, EnteringTabletModeRunsAPassAtOnce) {
    Convertible device;
    device.desktop.sensor().left();
    device.bed.add(9, false);
    // Ten minutes between passes: only the switch can start this one.
    RunningProcess daemon(device.command({"-s", "600000"}));
    ASSERT_TRUE(wait_until([&] { return holds_switch(daemon.pid(), device.bed, 9); })) << daemon.err_so_far();
    EXPECT_TRUE(test::stays_silent(daemon.pid()));
    EXPECT_THAT(device.desktop.rotations(), IsEmpty());

    device.bed.flip(9, true);
    EXPECT_TRUE(device.turned({"left"})) << daemon.err_so_far();
}

TEST(TabletModeProcess, TwoSwitchesMakeATabletWhileEitherSaysSo) {
    Convertible device;
    device.desktop.sensor().left();
    device.bed.add(9, false);
    device.bed.add(10, false);
    RunningProcess daemon(device.command({"-s", "30"}));
    ASSERT_TRUE(wait_until([&] {
        return holds_switch(daemon.pid(), device.bed, 9) && holds_switch(daemon.pid(), device.bed, 10);
    })) << daemon.err_so_far();

    device.bed.flip(10, true);
    ASSERT_TRUE(device.turned({"left"})) << daemon.err_so_far();
    device.bed.flip(9, true);
    device.bed.flip(10, false);
    // Still a tablet: the passes go on and follow the sensor.
    device.desktop.sensor().right();
    ASSERT_TRUE(device.turned({"left", "right"})) << daemon.err_so_far();
    device.bed.flip(9, false);
    EXPECT_TRUE(device.turned({"left", "right", "normal"})) << daemon.err_so_far();
}

TEST(TabletModeProcess, SwitchesComeAndGoAndNoneLeftIsATablet) {
    Convertible device;
    device.laptop_with_the_screen_left();
    RunningProcess daemon(device.command({"-s", "30"}));
    ASSERT_TRUE(device.turned({"normal"})) << daemon.err_so_far();

    // A dock with its switch on is plugged in: it counts at once.
    device.bed.add(10, true);
    ASSERT_TRUE(device.turned({"normal", "right"})) << daemon.err_so_far();
    // It goes again: the one left says laptop.
    device.bed.remove(10);
    ASSERT_TRUE(device.turned({"normal", "right", "normal"})) << daemon.err_so_far();
    // The last switch goes with the keyboard: a tablet.
    device.bed.remove(9);
    ASSERT_TRUE(device.turned({"normal", "right", "normal", "right"})) << daemon.err_so_far();
    EXPECT_THAT(held_nodes(daemon.pid()), IsEmpty());
}

TEST(TabletModeProcess, LostEventsAreMadeGoodByReadingTheStateAgain) {
    Convertible device;
    device.desktop.sensor().left();
    device.bed.add(9, true); // the state the kernel reports on request
    RunningProcess daemon(device.command({"-s", "30"}));
    ASSERT_TRUE(device.turned({"left"})) << daemon.err_so_far();
    device.bed.flip(9, false);
    ASSERT_TRUE(device.turned({"left", "normal"})) << daemon.err_so_far();
    // Only SYN_DROPPED: the switch's true state (on) must be asked for.
    device.bed.drop_events(9);
    EXPECT_TRUE(device.turned({"left", "normal", "left"})) << daemon.err_so_far();
}

TEST(TabletModeProcess, TheLockWinsInBothModes) {
    Convertible device;
    device.desktop.sensor().left();
    device.bed.add(9, true);
    RunningProcess daemon(device.command({"-s", "30"}));
    ASSERT_TRUE(device.turned({"left"})) << daemon.err_so_far();
    // "eDP-1: left (270), unlocked, x11, pid 12, tablet mode"
    const auto status_is = [&](const std::string& lock, const std::string& mode) {
        return wait_until([&] {
            const std::string line = device.tavoctl({"status"});
            return line.find(", " + lock + ", ") != std::string::npos && line.ends_with(", " + mode + " (switch)\n");
        });
    };
    ASSERT_TRUE(status_is("unlocked", "tablet mode")) << device.tavoctl({"status"});

    // Locked at left, then a laptop: the lock keeps the screen where it is.
    ASSERT_THAT(device.tavoctl({"lock"}), HasSubstr("locked"));
    device.bed.flip(9, false);
    ASSERT_TRUE(status_is("locked", "laptop mode")) << device.tavoctl({"status"});
    EXPECT_THAT(device.desktop.rotations(), ElementsAre("left")) << "the laptop posture turned a locked screen";
    // Unlocked as a laptop: back to normal, and no pass after it.
    ASSERT_THAT(device.tavoctl({"unlock"}), HasSubstr("unlocked"));
    ASSERT_TRUE(device.turned({"left", "normal"})) << daemon.err_so_far();
    EXPECT_TRUE(test::stays_silent(daemon.pid()));

    // A lock given as a laptop turns the screen and holds it as a tablet.
    ASSERT_THAT(device.tavoctl({"lock", "right"}), HasSubstr("locked"));
    device.bed.flip(9, true);
    ASSERT_TRUE(status_is("locked", "tablet mode")) << device.tavoctl({"status"});
    EXPECT_THAT(device.desktop.rotations(), ElementsAre("left", "normal", "right"));
    // Unlocked as a tablet: a pass, which follows the sensor.
    ASSERT_THAT(device.tavoctl({"unlock"}), HasSubstr("unlocked"));
    EXPECT_TRUE(device.turned({"left", "normal", "right", "left"})) << daemon.err_so_far();
    EXPECT_TRUE(status_is("unlocked", "tablet mode")) << device.tavoctl({"status"});
}

// The remembered lock comes before the posture: a restart as a laptop leaves
// the screen where it was locked, with no turn to normal and back.
TEST(TabletModeProcess, ARestartAsALaptopWithARememberedLockTurnsNothing) {
    Convertible device;
    device.laptop_with_the_screen_left();
    fs::create_directories(device.desktop.root() / "state/tavo");
    test::write_file(device.desktop.root() / "state/tavo/eDP-1.lock", "left\n");
    RunningProcess daemon(device.command({"-s", "30"}));
    // Served only once start-up is over, turns and all.
    ASSERT_TRUE(wait_until([&] { return device.tavoctl({"status"}).find(", locked, ") != std::string::npos; }))
        << daemon.err_so_far();
    EXPECT_THAT(device.tavoctl({"status"}), HasSubstr("eDP-1: left (270), locked, x11, pid "));
    EXPECT_THAT(device.desktop.rotations(), IsEmpty());
    EXPECT_THAT(device.hooks(), IsEmpty());
    EXPECT_EQ(daemon.err_so_far(), "");
}

TEST(TabletModeProcess, OneshotTurnsANormalLaptopOrPassesOnceAsATablet) {
    for (const bool tablet : {false, true}) {
        Convertible device;
        device.desktop.set_listing(test::xrandr_listing("inverted "));
        device.desktop.sensor().right();
        device.bed.add(9, tablet);
        const ProcessResult result = test::run_command(device.command({"--oneshot"}));
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_THAT(device.desktop.rotations(), ElementsAre(tablet ? "right" : "normal"));
    }
    // --home says where a laptop turns; a tablet follows the sensor still.
    for (const bool tablet : {false, true}) {
        Convertible device;
        device.desktop.sensor().right();
        device.bed.add(9, tablet);
        const ProcessResult result = test::run_command(device.command({"--oneshot", "--home", "inverted"}));
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_THAT(device.desktop.rotations(), ElementsAre(tablet ? "right" : "inverted"));
        EXPECT_THAT(device.hooks(), ElementsAre(tablet ? "90 normal" : "inverted normal"));
    }
}

TEST(RealTabletMode, LaptopModeTurnsTheScreenToHome) {
    // A native-portrait panel upright as a laptop at 270: --home right.
    if (const auto missing = test::missing_program({"phoc", "wlr-randr"})) {
        GTEST_SKIP() << *missing << " is not installed";
    }
    const test::Phoc phoc;
    const test::StubDesktop desktop(test::Pidof::nothing);
    test::SwitchBed bed;
    bed.add(9, false);
    desktop.sensor().left();
    std::vector<std::string> env = bed.env();
    const std::vector<std::string> client = phoc.client_env();
    env.insert(env.end(), client.begin(), client.end());
    RunningProcess daemon(
        desktop.command({"--tablet-mode-only", "--home", "right", "-d", "HEADLESS-1", "-s", "20"}, env));
    EXPECT_TRUE(wait_until([&] { return phoc.transform() == "270"; })) << daemon.err_so_far();
    bed.flip(9, true);
    EXPECT_TRUE(wait_until([&] { return phoc.transform() == "90"; })) << daemon.err_so_far();
    bed.flip(9, false);
    EXPECT_TRUE(wait_until([&] { return phoc.transform() == "270"; })) << daemon.err_so_far();
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "");
}

TEST(TabletModeProcess, StartupErrorsSayWhatWasFoundAndWhy) {
    struct Case {
        const char* what;
        std::vector<int> switches;
        std::vector<int> buttons;
        bool as_nobody;
        std::string error;
    };
    const std::vector<Case> cases{
        {"no input device",
         {},
         {},
         false,
         "Error: \"No tablet-mode switch found: /dev/input: No such file or directory\"\n"},
        {"a power button only", {}, {3}, false, "Error: \"No tablet-mode switch found in /dev/input\"\n"},
        {"switches only root may read",
         {9, 11},
         {3},
         true,
         "Error: \"No readable tablet-mode switch: /dev/input/event9 (Intel HID switches): Permission denied; "
         "/dev/input/event11 (Intel HID switches): Permission denied\"\n"},
    };
    for (const Case& c : cases) {
        for (const bool oneshot : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (oneshot ? ", --oneshot" : ""));
            Convertible device;
            // The default source looks further and says so; the switch alone
            // fails as it always did.
            const std::string hint = "tavo: no hinge sensor and no display and base accelerometer pair under " +
                                     device.desktop.sensor().pattern() +
                                     " either; --tablet-mode-source manual takes the mode from tavoctl tablet on|off\n";
            for (const int number : c.switches) {
                device.bed.add(number, true);
            }
            for (const int number : c.buttons) {
                device.bed.add(number, false, false);
            }
            test::Command command =
                device.command(oneshot ? std::vector<std::string>{"--oneshot"} : std::vector<std::string>{});
            if (c.as_nobody) {
                device.bed.open_to_all();
                test::Command nobody = device.desktop.command_as_nobody({});
                command.argv.insert(command.argv.begin(), nobody.argv.begin(), nobody.argv.begin() + 5);
            }
            const ProcessResult result = test::run_command(command);
            EXPECT_EQ(result.exit_status, 1);
            EXPECT_EQ(result.err, c.error + hint);
            command.argv.insert(command.argv.end(), {"--tablet-mode-source", "switch"});
            const ProcessResult switch_only = test::run_command(command);
            EXPECT_EQ(switch_only.exit_status, 1);
            EXPECT_EQ(switch_only.err, c.error);
            EXPECT_THAT(device.desktop.rotations(), IsEmpty());
        }
    }
}

TEST(TabletModeProcess, AnUnreadableSwitchBesideAReadableOneIsSaidAndLeftOut) {
    Convertible device;
    device.desktop.sensor().right();
    device.bed.add(9, true);
    device.bed.add(11, false);
    device.bed.open_to_all();
    device.bed.open_node_to_all(9);
    test::Command command = device.command({"--oneshot"});
    const test::Command nobody = device.desktop.command_as_nobody({});
    command.argv.insert(command.argv.begin(), nobody.argv.begin(), nobody.argv.begin() + 5);
    const ProcessResult result = test::run_command(command);
    // event11 would have said laptop: left out, the tablet turns.
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "tavo: tablet-mode switch not followed: /dev/input/event11 (Intel HID switches): "
                          "Permission denied\n");
    EXPECT_THAT(device.desktop.rotations(), ElementsAre("right"));
}

TEST(TabletModeProcess, ANewSwitchCountsOnceUdevLetsTheUserReadIt) {
    // A node appears root-only and becomes readable a moment later.
    Convertible device;
    device.desktop.sensor().right();
    device.bed.add(9, false);
    device.bed.open_to_all();
    device.bed.open_node_to_all(9);
    test::Command command = device.command({"-s", "30"});
    const test::Command nobody = device.desktop.command_as_nobody({});
    command.argv.insert(command.argv.begin(), nobody.argv.begin(), nobody.argv.begin() + 5);
    RunningProcess daemon(command);
    ASSERT_TRUE(wait_until([&] { return holds_switch(daemon.pid(), device.bed, 9); })) << daemon.err_so_far();

    device.bed.add(11, true);
    EXPECT_TRUE(test::stays_silent(daemon.pid()));
    EXPECT_THAT(device.desktop.rotations(), IsEmpty());
    device.bed.open_node_to_all(11);
    EXPECT_TRUE(device.turned({"right"})) << daemon.err_so_far();
}

TEST(TabletModeProcess, ADefaultRunNeverLooksAtInputDevices) {
    // strace records every call of the daemon itself (not of its children);
    // the same run with the option shows that the record would tell.
    for (const bool option : {false, true}) {
        const test::StubDesktop desktop;
        const fs::path trace = desktop.root() / "trace";
        desktop.sensor().left();
        // With the option, --oneshot: on a machine with a real switch the
        // run ends all the same.
        std::vector<std::string> args{"-s", "10"};
        if (option) {
            args.insert(args.end(), {"--tablet-mode-only", "--oneshot"});
        }
        test::Command command = desktop.command(args);
        command.argv.insert(command.argv.begin(), {"/usr/bin/strace", "-qq", "-o", trace.string()});
        RunningProcess daemon(command);
        if (!option) {
            ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 1; })) << daemon.err_so_far();
            // To tavo itself, strace's one child: strace would only let go of it.
            const std::vector<int> tavo = test::children_of(daemon.pid());
            ASSERT_EQ(tavo.size(), 1U);
            // Passes after the turn, counted by their reads, where a later
            // look at the input devices would show.
            const long reads = test::read_calls(tavo[0]);
            ASSERT_TRUE(wait_until([&] { return test::read_calls(tavo[0]) >= reads + 30; })) << daemon.err_so_far();
            ::kill(tavo[0], SIGTERM);
        }
        daemon.wait();
        const std::string calls = test::read_file(trace);
        if (option) {
            EXPECT_THAT(calls, HasSubstr("\"/dev/input\""));
        } else {
            EXPECT_THAT(calls, Not(HasSubstr("/dev/input")));
            EXPECT_THAT(calls, Not(HasSubstr("inotify")));
            EXPECT_THAT(calls, HasSubstr("in_accel_x_raw"));
        }
    }
}

} // namespace
} // namespace tavo
