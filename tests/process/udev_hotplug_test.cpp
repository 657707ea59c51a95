// SPDX-License-Identifier: MIT
// Accelerometers that go and come back with udev: a umockdev test bed under
// /sys whose devices this test removes and adds while the daemon runs, with
// the uevents udev would send after its rules (ACCEL_LOCATION and
// ACCEL_MOUNT_MATRIX on them). This binary runs under umockdev's preload
// (see tests/tablet_mode.cmake): the bed's uevents are sent from here.
#include "iio_bed.hpp"
#include "stub_desktop.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>

// umockdev's preload comes before the sanitizer's runtime.
extern "C" const char* __asan_default_options() {
    return "verify_asan_link_order=0";
}

namespace tavo {
namespace {

using test::IioBed;
using test::RunningProcess;
using test::StubDesktop;
using test::wait_until;

const std::string identity = "1, 0, 0; 0, 1, 0; 0, 0, 1";
// The Medion Akoya E2228T's two kxcjk-1013: KIOX010A in the display,
// KIOX020A in the base.
const std::string display_parent = "i2c-KIOX010A:00";
const std::string base_parent = "i2c-KIOX020A:00";

std::string folder(int number) {
    return "/sys/bus/iio/devices/iio:device" + std::to_string(number);
}

/// The display's sensor at iio:device0 and the base's at iio:device2, with
/// udev's location and matrix, and a daemon's command that reads them.
test::Command display_and_base(IioBed& bed, StubDesktop& desktop) {
    bed.add(0, display_parent, "display", identity, {1000, 0, 0}, false);
    bed.add(2, base_parent, "base", identity, {0, 0, 1000}, false);
    std::vector<std::string> env = bed.env();
    return desktop.command({"--sleep", "5", "--mount-matrix", "--device", "/sys/bus/iio/devices/iio:device*"}, env);
}

TEST(UdevHotplug, ASensorThatGoesIsWaitedForSilentlyAndFoundAgainByUdevsWordAndRules) {
    IioBed bed;
    StubDesktop desktop;
    RunningProcess daemon(display_and_base(bed, desktop));
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 1; })) << daemon.err_so_far();
    EXPECT_EQ(desktop.rotations(), std::vector<std::string>{"left"});

    // Suspended: both go. udev's remove says so at once (the held files of
    // a test bed still read); then nothing at all wakes the daemon.
    bed.remove(0, display_parent);
    bed.remove(2, base_parent);
    const std::string gone = "tavo: the accelerometer " + folder(0) + " is gone; waiting for it\n";
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far() == gone; })) << daemon.err_so_far();
    EXPECT_TRUE(test::stays_silent(daemon.pid()));

    // The base comes back first: alone, it is still the base's, never read.
    bed.add(2, base_parent, "base", identity, {1000, 0, 0}, true);
    const std::string refused = "tavo: the accelerometer found again is not read: Every accelerometer under "
                                "/sys/bus/iio/devices/iio:device* is in the keyboard base: " +
                                folder(2) +
                                " (udev ACCEL_LOCATION); none turns with the screen (choose one with --device to "
                                "read it all the same)\n";
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far() == gone + refused; })) << daemon.err_so_far();

    // The display's comes back as iio:device1 with another matrix: read
    // through it, the raw x of -1000 is upside down (through the old one, right).
    bed.add(1, display_parent, "display", "0, 1, 0; -1, 0, 0; 0, 0, 1", {-1000, 0, 0}, true);
    // "is back" comes after the pass the return brings, its turn included.
    const std::string back = "tavo: the accelerometer " + folder(1) + " is back\n";
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far() == gone + refused + back; })) << daemon.err_so_far();
    EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "inverted"}));
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().signal, SIGTERM);
}

TEST(UdevHotplug, ASensorBackUnderItsOldNameIsAskedAboutAnew) {
    // What start-up learnt of iio:device0 from udev is not kept for the
    // device that comes back under its name with another matrix.
    IioBed bed;
    StubDesktop desktop;
    RunningProcess daemon(display_and_base(bed, desktop));
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 1; })) << daemon.err_so_far();
    bed.remove(0, display_parent);
    const std::string gone = "tavo: the accelerometer " + folder(0) + " is gone; waiting for it\n";
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far() == gone; })) << daemon.err_so_far();
    // Through the old matrix the raw x of -1000 is right; through the new, upside down.
    bed.add(0, display_parent, "display", "0, 1, 0; -1, 0, 0; 0, 0, 1", {-1000, 0, 0}, true);
    const std::string back = "tavo: the accelerometer " + folder(0) + " is back\n";
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far() == gone + back; })) << daemon.err_so_far();
    EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "inverted"}));
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().signal, SIGTERM);
}

TEST(UdevHotplug, AReadThatFailsWithoutUdevsWordIsLookedAtAgainAtOnce) {
    // udev says nothing (a driver that fails a read, a remove and an add
    // that came while the sensor was not followed): the folder is looked
    // at once, and read again from new descriptors.
    IioBed bed;
    bed.add(0, display_parent, "display", identity, {1000, 0, 0}, false);
    StubDesktop desktop;
    // The bed's environment for the daemon only: strace itself must see
    // the real /proc and /sys.
    test::Command command = desktop.command({"--sleep", "5", "--device", "/sys/bus/iio/devices/iio:device*"});
    std::vector<std::string> prefix{"/usr/bin/strace",
                                    "-qq",
                                    "-o",
                                    "/dev/null",
                                    "-P",
                                    bed.attribute(0, display_parent, "in_accel_x_raw"),
                                    "-e",
                                    "trace=pread64",
                                    "-e",
                                    "inject=pread64:error=EIO:when=3"};
    for (const std::string& variable : bed.env()) {
        prefix.insert(prefix.end(), {"-E", variable});
    }
    prefix.emplace_back("--");
    command.argv.insert(command.argv.begin(), prefix.begin(), prefix.end());
    RunningProcess daemon(command);
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 1; })) << daemon.err_so_far();
    const std::string lines = "tavo: the accelerometer " + folder(0) +
                              " is gone; waiting for it\ntavo: the accelerometer " + folder(0) + " is back\n";
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far() == lines; })) << daemon.err_so_far();
    // Read from there on, from the descriptors opened anew: written in
    // place, as the kernel renders an attribute (the bed's own setter
    // replaces the file).
    std::ofstream(bed.attribute(0, display_parent, "in_accel_x_raw"), std::ios::trunc) << "-1000\n";
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 2; })) << daemon.err_so_far();
    EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "right"}));
    const std::vector<int> children = test::children_of(daemon.pid());
    ASSERT_EQ(children.size(), 1U);
    ::kill(children[0], SIGTERM);
    (void)daemon.wait();
}

} // namespace
} // namespace tavo
