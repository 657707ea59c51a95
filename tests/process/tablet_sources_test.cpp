// SPDX-License-Identifier: MIT
// Tablet mode from what a machine without a working switch has: a hinge
// sensor (the HID hub's, the Chromebook EC's), the display's and the base's
// accelerometers, or only the user's word (tavoctl tablet). The sensor
// folders are fake sysfs folders laid out as their drivers lay them out; the
// input devices are a umockdev testbed.
#include "convertible.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::FakeHinge;
using test::FakeSensor;
using test::ProcessResult;
using test::RunningProcess;
using test::wait_until;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

/// Waits until tavoctl's status line ends in ", <mode>".
bool status_ends(const Convertible& device, const std::string& mode) {
    return wait_until([&] { return device.tavoctl({"status"}).ends_with(", " + mode + "\n"); });
}

/// Waits until `pid` has made `reads` more read calls: at least a few
/// passes, since each reads its sensor files.
bool passes_go_by(int pid, long reads = 200) {
    const long before = test::read_calls(pid);
    return wait_until([&] { return test::read_calls(pid) >= before + reads; });
}

TEST(TabletSourcesProcess, AHingeSensorFollowsItsAngleWithHysteresis) {
    Convertible device;
    device.laptop_with_the_screen_left();
    device.bed.remove(9); // no switch at all
    const FakeHinge hinge(device.desktop.sensor().device_dir().parent_path(), 1, FakeHinge::Kind::hid);
    hinge.angle(90);
    RunningProcess daemon(device.command({"-s", "30"}));
    // A laptop: normal, and the screen's sensor (right) is not followed.
    ASSERT_TRUE(device.turned({"normal"})) << daemon.err_so_far();
    ASSERT_TRUE(status_ends(device, "laptop mode (hinge 90 degrees)")) << device.tavoctl({"status"});

    hinge.angle(210);
    ASSERT_TRUE(device.turned({"normal", "right"})) << daemon.err_so_far();
    EXPECT_TRUE(status_ends(device, "tablet mode (hinge 210 degrees)")) << device.tavoctl({"status"});
    hinge.angle(150);
    ASSERT_TRUE(device.turned({"normal", "right", "normal"})) << daemon.err_so_far();
    // On the way up again, 170 is inside the band: still a laptop.
    hinge.angle(170);
    ASSERT_TRUE(status_ends(device, "laptop mode (hinge 170 degrees)")) << device.tavoctl({"status"});
    ASSERT_TRUE(passes_go_by(daemon.pid()));
    EXPECT_THAT(device.desktop.rotations(), ElementsAre("normal", "right", "normal"));
    EXPECT_THAT(device.hooks(), ElementsAre("normal 270", "90 normal", "normal 90"));
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "");
}

// As a laptop the hinge is read on a timer of its own, and only while
// nothing else holds the loop: a lock costs no wake-up, and the readings
// come back at the unlock.
TEST(TabletSourcesProcess, ALockedHingeIsNotReadUntilTheUnlock) {
    Convertible device;
    device.laptop_with_the_screen_left();
    device.bed.remove(9);
    const FakeHinge hinge(device.desktop.sensor().device_dir().parent_path(), 1, FakeHinge::Kind::hid);
    hinge.angle(90);
    RunningProcess daemon(device.command({"-s", "30"}));
    ASSERT_TRUE(status_ends(device, "laptop mode (hinge 90 degrees)")) << device.tavoctl({"status"});
    ASSERT_THAT(device.tavoctl({"lock"}), HasSubstr(", locked, "));
    EXPECT_TRUE(test::stays_silent(daemon.pid()));
    hinge.angle(210);
    EXPECT_TRUE(test::stays_silent(daemon.pid()));
    EXPECT_TRUE(status_ends(device, "laptop mode (hinge 90 degrees)")) << device.tavoctl({"status"});

    ASSERT_THAT(device.tavoctl({"unlock"}), HasSubstr(", unlocked, "));
    ASSERT_TRUE(device.turned({"normal", "right"})) << daemon.err_so_far();
    EXPECT_TRUE(status_ends(device, "tablet mode (hinge 210 degrees)")) << device.tavoctl({"status"});
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "");
}

// A reading that comes while a turn's hook runs is applied once the turn is
// over: here the turn home at an unlock, during which the hinge opens into a
// tablet. Taken inside it, the mode would change under the turn: a tablet
// while the screen is still being turned home as a laptop.
TEST(TabletSourcesProcess, AHingeReadDuringATurnCountsAtItsEnd) {
    Convertible device;
    device.desktop.set_listing(test::xrandr_listing(""));
    device.desktop.sensor().right();
    const FakeHinge hinge(device.desktop.sensor().device_dir().parent_path(), 1, FakeHinge::Kind::hid);
    hinge.angle(90);
    const fs::path hold = device.desktop.root() / "hold";
    RunningProcess daemon(device.command({"-s", "30", "-b", "while [ -e " + hold.string() + " ]; do sleep 0.01; done",
                                          "--tablet-mode-hooks", "echo tablet-hook >>" + device.hook_log.string()}));
    ASSERT_TRUE(status_ends(device, "laptop mode (hinge 90 degrees)")) << device.tavoctl({"status"});
    ASSERT_THAT(device.tavoctl({"lock", "left"}), HasSubstr(", locked, "));

    test::write_file(hold, "");
    RunningProcess unlock(
        test::Command{{TAVOCTL_BINARY, "unlock"}, {"XDG_RUNTIME_DIR=" + device.desktop.runtime_dir().string()}});
    ASSERT_TRUE(wait_until([&] { return device.tavoctl({"status"}).find("turning to normal") != std::string::npos; }))
        << device.tavoctl({"status"});
    hinge.angle(210);
    // Readings' worth of the timer go by while the hook waits: each one
    // wakes the daemon, which reads nothing before the turn's end (a reading
    // that found the tablet would stop the timer).
    const long woken = test::status_kib(daemon.pid(), "voluntary_ctxt_switches");
    ASSERT_TRUE(wait_until([&] { return test::status_kib(daemon.pid(), "voluntary_ctxt_switches") >= woken + 10; }))
        << device.tavoctl({"status"});
    EXPECT_THAT(device.tavoctl({"status"}), HasSubstr(", laptop mode (hinge 90 degrees), turning to normal"));
    fs::remove(hold);
    EXPECT_EQ(unlock.wait().exit_status, 0);
    ASSERT_TRUE(device.turned({"left", "normal", "right"})) << daemon.err_so_far();
    EXPECT_TRUE(status_ends(device, "tablet mode (hinge 210 degrees)")) << device.tavoctl({"status"});
    EXPECT_THAT(device.hooks(), ElementsAre("270 normal", "normal 270", "tablet-hook", "90 normal"));
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "");
}

TEST(TabletSourcesProcess, AHingeThatGoesKeepsTheLastModeUntilItIsBack) {
    Convertible device;
    device.laptop_with_the_screen_left();
    device.bed.remove(9);
    const fs::path root = device.desktop.sensor().device_dir().parent_path();
    auto hinge = std::make_unique<FakeHinge>(root, 1, FakeHinge::Kind::hid);
    hinge->angle(210);
    RunningProcess daemon(device.command({"-s", "30"}));
    ASSERT_TRUE(device.turned({"right"})) << daemon.err_so_far();

    const fs::path raw = hinge->device_dir() / "in_angl0_raw";
    fs::remove_all(hinge->device_dir());
    const std::string gone = "tavo: the hinge sensor is gone (Failed to read hinge sensor file " + raw.string() +
                             ": No such file or directory); the last known mode stays until it is back\n";
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far() == gone; })) << daemon.err_so_far();
    // Still a tablet: the screen's sensor is followed meanwhile.
    device.desktop.sensor().inverted();
    ASSERT_TRUE(device.turned({"right", "inverted"})) << daemon.err_so_far();
    EXPECT_TRUE(status_ends(device, "tablet mode (hinge 210 degrees)")) << device.tavoctl({"status"});

    // Back, opened as a laptop: normal.
    hinge = std::make_unique<FakeHinge>(root, 1, FakeHinge::Kind::hid);
    hinge->angle(90);
    ASSERT_TRUE(device.turned({"right", "inverted", "normal"})) << daemon.err_so_far();
    EXPECT_EQ(daemon.err_so_far(), gone + "tavo: the hinge sensor is back\n");
    EXPECT_TRUE(status_ends(device, "laptop mode (hinge 90 degrees)")) << device.tavoctl({"status"});
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().signal, SIGTERM);
}

TEST(TabletSourcesProcess, TheChromebookLidAngleAndItsUnreliableReading) {
    Convertible device;
    device.laptop_with_the_screen_left();
    device.bed.remove(9);
    const FakeHinge hinge(device.desktop.sensor().device_dir().parent_path(), 1, FakeHinge::Kind::cros_ec);
    hinge.angle(100);
    RunningProcess daemon(device.command({"-s", "30", "--tablet-mode-source", "hinge"}));
    ASSERT_TRUE(device.turned({"normal"})) << daemon.err_so_far();
    hinge.angle(250);
    ASSERT_TRUE(device.turned({"normal", "right"})) << daemon.err_so_far();
    // The EC cannot tell: the mode stays, and the passes go on following
    // the screen's sensor.
    hinge.angle(500);
    device.desktop.sensor().left();
    ASSERT_TRUE(device.turned({"normal", "right", "left"})) << daemon.err_so_far();
    EXPECT_TRUE(status_ends(device, "tablet mode (hinge 250 degrees)")) << device.tavoctl({"status"});
    hinge.angle(100);
    EXPECT_TRUE(device.turned({"normal", "right", "left", "normal"})) << daemon.err_so_far();
}

TEST(TabletSourcesProcess, OneshotTakesOneReadingAgainstTheHingeAngles) {
    // 190 degrees: a laptop by the default angles, a tablet above 180.
    for (const bool lowered : {false, true}) {
        Convertible device;
        device.desktop.set_listing(test::xrandr_listing("inverted "));
        device.desktop.sensor().right();
        FakeHinge(device.desktop.sensor().device_dir().parent_path(), 1, FakeHinge::Kind::hid).angle(190);
        std::vector<std::string> args{"--oneshot"};
        if (lowered) {
            args.insert(args.end(), {"--hinge-angles", "180,100"});
        }
        const ProcessResult result = test::run_command(device.command(args));
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_THAT(device.desktop.rotations(), ElementsAre(lowered ? "right" : "normal"));
    }
}

/// The desktop's sensor folder as the base's, a second one as the lid's,
/// both labelled as the kernel labels them, and the ACPI lid switch.
struct Pair {
    Convertible device;
    FakeSensor lid{device.desktop.sensor().device_dir().parent_path(), 1};

    Pair() {
        test::write_file(lid.device_dir() / "label", "accel-display\n");
        test::write_file(base().device_dir() / "label", "accel-base\n");
        device.bed.add_lid(3, false);
    }
    [[nodiscard]] const FakeSensor& base() const { return device.desktop.sensor(); }
    /// The base first: the pass in between then sees the lid's old reading.
    void hold(std::array<int, 3> lid_reading, std::array<int, 3> base_reading) const {
        base().tilt(base_reading[0], base_reading[1], base_reading[2]);
        lid.tilt(lid_reading[0], lid_reading[1], lid_reading[2]);
    }
};

TEST(TabletSourcesProcess, TheLidAndBaseAccelerometersGiveTheAngle) {
    Pair pair;
    Convertible& device = pair.device;
    device.desktop.set_listing(test::xrandr_listing("left "));
    pair.hold({0, -1000, 0}, {0, 0, -1000}); // lid upright over the base on a table
    RunningProcess daemon(device.command({"-s", "30"}));
    ASSERT_TRUE(device.turned({"normal"})) << daemon.err_so_far();
    ASSERT_TRUE(status_ends(device, "laptop mode (pair 90 degrees)")) << device.tavoctl({"status"});
    pair.hold({0, 0, 1000}, {0, 0, -1000}); // lid flat beside it
    ASSERT_TRUE(status_ends(device, "laptop mode (pair 180 degrees)")) << device.tavoctl({"status"});

    // Stood on its side, readings that would say 270: no angle, no change.
    pair.hold({990, 100, 0}, {990, 0, -100});
    ASSERT_TRUE(passes_go_by(daemon.pid()));
    EXPECT_TRUE(status_ends(device, "laptop mode (pair 180 degrees)")) << device.tavoctl({"status"});

    // A tent: the lid upside down, and so is the picture.
    pair.hold({0, 940, 342}, {0, 0, -1000});
    ASSERT_TRUE(device.turned({"normal", "inverted"})) << daemon.err_so_far();
    EXPECT_TRUE(status_ends(device, "tablet mode (pair 250 degrees)")) << device.tavoctl({"status"});
    // Folded back behind the lid, by way of 300 degrees: near 360 an angle
    // counts by the side it came from, and a pass between two of the six
    // files written could see a clear angle below 180 on the way.
    pair.hold({0, -1000, 0}, {0, -500, 866});
    ASSERT_TRUE(device.turned({"normal", "inverted", "normal"})) << daemon.err_so_far();
    ASSERT_TRUE(status_ends(device, "tablet mode (pair 300 degrees)")) << device.tavoctl({"status"});
    pair.hold({0, -1000, 0}, {0, -985, 174});
    ASSERT_TRUE(status_ends(device, "tablet mode (pair 350 degrees)")) << device.tavoctl({"status"});

    // The base shaken: a reading that would say 90 is not one.
    pair.hold({0, -1000, 0}, {0, 0, -1400});
    ASSERT_TRUE(passes_go_by(daemon.pid()));
    EXPECT_TRUE(status_ends(device, "tablet mode (pair 350 degrees)")) << device.tavoctl({"status"});
    // Folded on past 360: 5 degrees, taken as still folded back.
    pair.hold({0, -1000, 0}, {0, -996, -87});
    ASSERT_TRUE(status_ends(device, "tablet mode (pair 360 degrees)")) << device.tavoctl({"status"});

    // The lid switch says closed: never a tablet, and the fold is forgotten,
    // so that the same 5 degrees once it opens are a lid just opened.
    device.bed.flip_lid(3, true);
    ASSERT_TRUE(status_ends(device, "laptop mode (pair 5 degrees)")) << device.tavoctl({"status"});
    device.bed.flip_lid(3, false);
    ASSERT_TRUE(passes_go_by(daemon.pid()));
    EXPECT_TRUE(status_ends(device, "laptop mode (pair 5 degrees)")) << device.tavoctl({"status"});
    pair.hold({0, -1000, 0}, {0, 0, -1000});
    ASSERT_TRUE(status_ends(device, "laptop mode (pair 90 degrees)")) << device.tavoctl({"status"});
    EXPECT_THAT(device.desktop.rotations(), ElementsAre("normal", "inverted", "normal"));
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "");
}

TEST(TabletSourcesProcess, AClosedLaptopWithoutALidSwitchIsNoTablet) {
    // Held upside down, closed: both sensors read alike but for a degree or
    // so either way, and the lid's sensor alone would say inverted.
    Pair pair;
    Convertible& device = pair.device;
    device.bed.remove(3);
    device.desktop.set_listing(test::xrandr_listing("left "));
    pair.hold({0, 1000, 17}, {0, 1000, 0}); // 359 degrees
    RunningProcess daemon(device.command({"-s", "30"}));
    ASSERT_TRUE(device.turned({"normal"})) << daemon.err_so_far();
    ASSERT_TRUE(passes_go_by(daemon.pid()));
    EXPECT_TRUE(status_ends(device, "laptop mode (pair)")) << device.tavoctl({"status"});
    pair.hold({0, 1000, -17}, {0, 1000, 0}); // 1 degree
    ASSERT_TRUE(passes_go_by(daemon.pid()));
    pair.hold({0, 1000, 17}, {0, 1000, 0});
    ASSERT_TRUE(passes_go_by(daemon.pid()));
    EXPECT_TRUE(status_ends(device, "laptop mode (pair)")) << device.tavoctl({"status"});
    EXPECT_THAT(device.desktop.rotations(), ElementsAre("normal"));
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "");
}

// The remembered lock comes before the posture with the polled sources too:
// a start as a laptop leaves the screen where it was locked.
TEST(TabletSourcesProcess, AStartAsALaptopLeavesARememberedLock) {
    for (const bool hinge_too : {true, false}) {
        Pair pair;
        Convertible& device = pair.device;
        device.desktop.set_listing(test::xrandr_listing("left "));
        pair.hold({0, -1000, 0}, {0, 0, -1000}); // 90 degrees
        std::optional<FakeHinge> hinge;
        if (hinge_too) {
            hinge.emplace(pair.base().device_dir().parent_path(), 2, FakeHinge::Kind::hid);
            hinge->angle(90);
        }
        fs::create_directories(device.desktop.root() / "state/tavo");
        test::write_file(device.desktop.root() / "state/tavo/eDP-1.lock", "left\n");
        RunningProcess daemon(device.command({"-s", "30"}));
        const std::string source = hinge_too ? "hinge" : "pair";
        ASSERT_TRUE(status_ends(device, "laptop mode (" + source + " 90 degrees)")) << device.tavoctl({"status"});
        EXPECT_THAT(device.tavoctl({"status"}), HasSubstr("eDP-1: left (270), locked, x11, pid "));
        EXPECT_THAT(device.desktop.rotations(), IsEmpty()) << source;
        daemon.send_signal(SIGTERM);
        EXPECT_EQ(daemon.wait().err, "");
    }
}

// Forced on a polled source, the mode is applied by a pass at once, not at
// the next timed one (an hour away here).
TEST(TabletSourcesProcess, TabletOnTakesAPassAtOnceOnAPolledSource) {
    Convertible device;
    device.laptop_with_the_screen_left();
    device.bed.remove(9);
    const FakeHinge hinge(device.desktop.sensor().device_dir().parent_path(), 1, FakeHinge::Kind::hid);
    hinge.angle(90);
    RunningProcess daemon(device.command({"-s", "3600000"}));
    ASSERT_TRUE(device.turned({"normal"})) << daemon.err_so_far();
    ASSERT_TRUE(status_ends(device, "laptop mode (hinge 90 degrees)")) << device.tavoctl({"status"});
    EXPECT_THAT(device.tavoctl({"tablet", "on"}),
                AllOf(StartsWith("eDP-1: right (90), unlocked, "), EndsWith(", tablet mode (forced)\n")));
    EXPECT_TRUE(device.turned({"normal", "right"})) << daemon.err_so_far();
    // And back: answered from normal, where the laptop's turn left it.
    EXPECT_THAT(device.tavoctl({"tablet", "off"}),
                AllOf(StartsWith("eDP-1: normal (normal), unlocked, "), EndsWith(", laptop mode (forced)\n")));
    EXPECT_TRUE(device.turned({"normal", "right", "normal"})) << daemon.err_so_far();
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "");
}

TEST(TabletSourcesProcess, AutoTakesTheSwitchThenTheHingeThenThePair) {
    Pair pair;
    Convertible& device = pair.device;
    device.bed.add(9, true);
    pair.hold({0, -1000, 0}, {0, 0, -1000});
    const FakeHinge hinge(device.desktop.sensor().device_dir().parent_path(), 2, FakeHinge::Kind::hid);
    hinge.angle(212);
    const auto source_of_a_run = [&] {
        RunningProcess daemon(device.command({"-s", "30"}));
        std::string line;
        wait_until([&] {
            line = device.tavoctl({"status"});
            return line.find(" mode (") != std::string::npos;
        });
        daemon.send_signal(SIGTERM);
        EXPECT_EQ(daemon.wait().err, "");
        return line.substr(line.find(", ", line.find(", pid ") + 1) + 2);
    };
    EXPECT_EQ(source_of_a_run(), "tablet mode (switch)\n");
    device.bed.remove(9);
    EXPECT_EQ(source_of_a_run(), "tablet mode (hinge 212 degrees)\n");
    // A hinge that cannot be read gives way to the pair, and says why in one
    // line; asked for by name, it is a start-up error. Its angle file is
    // read at start-up for it, not first at the first pass.
    const fs::path raw = hinge.device_dir() / "in_angl0_raw";
    const struct {
        const char* name;
        std::function<void()> breaks;
        std::function<void()> mends;
        std::string error;
    } broken[] = {
        {"a scale that is no number", [&] { test::write_file(hinge.device_dir() / "in_angl_scale", "none\n"); },
         [&] { test::write_file(hinge.device_dir() / "in_angl_scale", "0.017453\n"); },
         "The hinge sensor's " + (hinge.device_dir() / "in_angl_scale").string() + " holds no number: none"},
        // A directory: root, as these tests run, reads a file of mode 000.
        {"an angle file that cannot be read",
         [&] {
             fs::remove(raw);
             fs::create_directory(raw);
         },
         [&] {
             fs::remove(raw);
             hinge.angle(212);
         },
         "Failed to read hinge sensor file " + raw.string() + ": Is a directory"},
    };
    for (const auto& b : broken) {
        SCOPED_TRACE(b.name);
        b.breaks();
        RunningProcess daemon(device.command({"-s", "30"}));
        EXPECT_TRUE(status_ends(device, "laptop mode (pair 90 degrees)")) << device.tavoctl({"status"});
        daemon.send_signal(SIGTERM);
        const ProcessResult run = daemon.wait();
        EXPECT_EQ(run.err, "tavo: the hinge sensor is passed over for the accelerometer pair: " + b.error + "\n");
        EXPECT_EQ(run.signal, SIGTERM);
        const ProcessResult by_name = test::run_command(device.command({"--oneshot", "--tablet-mode-source", "hinge"}));
        EXPECT_EQ(by_name.exit_status, 1);
        EXPECT_EQ(by_name.err, "Error: \"" + b.error + "\"\n");
        b.mends();
    }
    fs::remove_all(hinge.device_dir());
    EXPECT_EQ(source_of_a_run(), "laptop mode (pair 90 degrees)\n");
    // A pair that is there but can never work is said as such, not as none.
    const fs::path scale = pair.base().device_dir() / "in_accel_scale";
    test::write_file(scale, "1e-40\n");
    const ProcessResult refused = test::run_command(device.command({"--oneshot"}));
    EXPECT_EQ(refused.exit_status, 1);
    EXPECT_EQ(refused.err, "Error: \"The accelerometer's " + scale.string() +
                               " holds 1e-40, which puts 1 g out of reach of its 32-bit raw readings\"\n");
    fs::remove(scale);
    fs::remove(pair.base().device_dir() / "label");
    const ProcessResult none = test::run_command(device.command({"--oneshot"}));
    EXPECT_EQ(none.exit_status, 1);
    EXPECT_EQ(none.err, "Error: \"No tablet-mode switch found in /dev/input\"\n"
                        "tavo: no hinge sensor and no display and base accelerometer pair under " +
                            device.desktop.sensor().pattern() +
                            " either; --tablet-mode-source manual takes the mode from tavoctl tablet on|off\n");
    // Asked for by name, each says what it missed.
    const ProcessResult no_pair = test::run_command(device.command({"--oneshot", "--tablet-mode-source", "pair"}));
    EXPECT_EQ(no_pair.err, "Error: \"No display and base accelerometer pair: 1 display accelerometer and no base "
                           "accelerometer among the accelerometers under " +
                               device.desktop.sensor().pattern() + "\"\n");
    const ProcessResult no_hinge = test::run_command(device.command({"--oneshot", "--tablet-mode-source", "hinge"}));
    EXPECT_EQ(no_hinge.err, "Error: \"No hinge sensor found under " + device.desktop.sensor().pattern() +
                                " (an IIO device named hinge or cros-ec-lid-angle)\"\n");
}

TEST(TabletSourcesProcess, TavoctlForcesTheModeAndItIsRemembered) {
    Convertible device;
    device.laptop_with_the_screen_left();
    device.bed.remove(9);
    const fs::path remembered = device.desktop.root() / "state/tavo/eDP-1.tablet";
    const test::Command manual = device.command({"-s", "30", "--tablet-mode-source", "manual"});
    auto daemon = std::make_unique<RunningProcess>(manual);
    // Nothing to go by: a laptop, with no pass and no timer.
    ASSERT_TRUE(device.turned({"normal"})) << daemon->err_so_far();
    ASSERT_TRUE(status_ends(device, "laptop mode (manual)")) << device.tavoctl({"status"});
    EXPECT_TRUE(test::stays_silent(daemon->pid()));

    // The answer tells where the turn it brought left the screen.
    EXPECT_THAT(device.tavoctl({"tablet", "on"}),
                AllOf(StartsWith("eDP-1: right (90), unlocked, "), EndsWith(", tablet mode (forced)\n")));
    ASSERT_TRUE(device.turned({"normal", "right"})) << daemon->err_so_far();
    EXPECT_EQ(test::read_file(remembered), "on\n");

    // A restart starts as a tablet, following the sensor at once.
    daemon->send_signal(SIGTERM);
    EXPECT_EQ(daemon->wait().err, "");
    device.desktop.sensor().inverted();
    daemon = std::make_unique<RunningProcess>(manual);
    ASSERT_TRUE(device.turned({"normal", "right", "inverted"})) << daemon->err_so_far();
    EXPECT_TRUE(status_ends(device, "tablet mode (forced)")) << device.tavoctl({"status"});

    EXPECT_THAT(device.tavoctl({"tablet", "auto"}), HasSubstr(", laptop mode (manual)\n"));
    ASSERT_TRUE(device.turned({"normal", "right", "inverted", "normal"})) << daemon->err_so_far();
    EXPECT_FALSE(fs::exists(remembered));
    EXPECT_THAT(device.tavoctl({"tablet", "off"}), HasSubstr(", laptop mode (forced)\n"));
    EXPECT_EQ(test::read_file(remembered), "off\n");
    daemon->send_signal(SIGTERM);
    EXPECT_EQ(daemon->wait().err, "");

    // Over a switch that says tablet, off holds the laptop until auto.
    device.desktop.set_listing(test::xrandr_listing(""));
    device.bed.add(10, true);
    RunningProcess switched(device.command({"-s", "30"}));
    ASSERT_TRUE(status_ends(device, "laptop mode (forced)")) << device.tavoctl({"status"});
    EXPECT_THAT(device.tavoctl({"tablet", "auto"}), HasSubstr(", tablet mode (switch)\n"));
    EXPECT_TRUE(device.turned({"normal", "right", "inverted", "normal", "inverted"})) << switched.err_so_far();
    // Forced, the mode holds against the switch: its change turns nothing.
    ASSERT_TRUE(status_ends(device, "tablet mode (switch)")) << device.tavoctl({"status"});
    EXPECT_THAT(device.tavoctl({"tablet", "on"}), HasSubstr(", tablet mode (forced)\n"));
    device.bed.flip(10, false);
    device.desktop.sensor().left();
    EXPECT_TRUE(device.turned({"normal", "right", "inverted", "normal", "inverted", "left"})) << switched.err_so_far();
    switched.send_signal(SIGTERM);
    EXPECT_EQ(switched.wait().err, "");
    EXPECT_THAT(device.desktop.rotations(), ElementsAre("normal", "right", "inverted", "normal", "inverted", "left"));

    // Without --tablet-mode-only there is no mode to force.
    RunningProcess plain(
        device.desktop.command({"-s", "30"}, {"XDG_RUNTIME_DIR=" + device.desktop.runtime_dir().string()}));
    ASSERT_TRUE(wait_until([&] { return !device.tavoctl({"status"}).starts_with("error: "); }));
    EXPECT_EQ(device.tavoctl({"tablet", "on"}),
              "error: tavoctl: eDP-1: tablet mode is not followed: tavo runs without --tablet-mode-only\n");
}

TEST(TabletSourcesProcess, TheSensorListingShowsTheHingeSensors) {
    const test::StubDesktop desktop;
    const fs::path root = desktop.sensor().device_dir().parent_path();
    FakeHinge(root, 1, FakeHinge::Kind::hid).angle(212);
    FakeHinge(root, 2, FakeHinge::Kind::cros_ec).angle(500);
    const ProcessResult result = test::run_command(desktop.command({"--list-sensors"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("\n" + (root / "iio:device1").string() +
                                      "\n  name:         hinge (a hinge-angle sensor)\n"
                                      "  channel:      in_angl0_raw in radians after scale and offset\n"
                                      "  angle:        212 degrees\n"));
    EXPECT_THAT(result.out, HasSubstr("\n" + (root / "iio:device2").string() +
                                      "\n  name:         cros-ec-lid-angle (a hinge-angle sensor)\n"
                                      "  channel:      in_angl_raw in whole degrees\n"
                                      "  angle:        none (the sensor cannot tell now; the mode stays)\n"));
}

} // namespace
} // namespace tavo
