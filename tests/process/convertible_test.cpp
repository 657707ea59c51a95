// SPDX-License-Identifier: MIT
// Convertibles with an accelerometer in the keyboard base as well as in the
// display, laid out as their kernels and udev show them: the screen follows
// the display's sensor only. On fake sysfs folders and, for what only udev's
// hardware database says, on IIO devices that umockdev emulates. And the
// orientations a user allows (--orientations).
#include "stub_desktop.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::Command;
using test::FakeSensor;
using test::ProcessResult;
using test::run_command;
using test::RunningProcess;
using test::StubDesktop;
using test::write_file;

/// One IIO folder of a machine: its number and what sysfs says of it.
struct Folder {
    int number;
    const char* name;
    const char* label;    ///< nullptr: no label file
    const char* location; ///< nullptr: no location file
};

struct Machine {
    const char* what;
    std::vector<Folder> folders;
    int screen; ///< the number of the folder that turns with the screen
};

/// The machine's folders under the desktop's sensor tree; the desktop's own
/// sensor is iio:device0.
std::vector<FakeSensor> build(const StubDesktop& desktop, const Machine& machine) {
    std::vector<FakeSensor> sensors;
    for (const Folder& folder : machine.folders) {
        const FakeSensor& sensor = sensors.emplace_back(desktop.root() / "sys", folder.number);
        write_file(sensor.device_dir() / "name", std::string(folder.name) + "\n");
        if (folder.label != nullptr) {
            write_file(sensor.device_dir() / "label", std::string(folder.label) + "\n");
        }
        if (folder.location != nullptr) {
            write_file(sensor.device_dir() / "location", std::string(folder.location) + "\n");
        }
    }
    return sensors;
}

/// The xrandr words of one --oneshot run with the screen's sensor in
/// `screen_posture` and every other one in `other_posture`.
std::vector<std::string> oneshot_with(const Machine& machine, const char* screen_posture, const char* other_posture) {
    const StubDesktop desktop;
    const std::vector<FakeSensor> sensors = build(desktop, machine);
    for (std::size_t i = 0; i < sensors.size(); ++i) {
        sensors[i].hold(machine.folders[i].number == machine.screen ? screen_posture : other_posture);
    }
    const ProcessResult result = run_command(desktop.command({"--oneshot"}));
    EXPECT_EQ(result.exit_status, 0) << machine.what << ": " << result.err;
    EXPECT_EQ(result.err, "") << machine.what;
    return desktop.rotations();
}

TEST(SeveralSensorsProcess, TheScreenFollowsTheDisplaysSensorAndNeverTheBases) {
    // Labels as the bmc150 and kxcjk-1013 drivers give a dual-sensor
    // convertible; locations as the ChromeOS EC's driver gives them. Machines
    // whose sensors say nothing keep the last folder in byte order.
    const std::vector<Machine> machines{
        {"labels, the base last",
         {{0, "bmc150_accel", "accel-display", nullptr}, {1, "bmc150_accel", "accel-base", nullptr}},
         0},
        {"labels, the base first",
         {{0, "bmc150_accel", "accel-base", nullptr}, {1, "bmc150_accel", "accel-display", nullptr}},
         1},
        {"a Chromebook's EC", {{0, "cros-ec-accel", nullptr, "lid"}, {1, "cros-ec-accel", nullptr, "base"}}, 0},
        {"a base sensor beside one that says nothing",
         {{0, "KIOX010A:00", nullptr, nullptr}, {1, "KIOX020A:00", "accel-base", nullptr}},
         0},
        {"one sensor that says nothing", {{0, "bmc150_accel", nullptr, nullptr}}, 0},
        {"two sensors that say nothing",
         {{0, "bmc150_accel", nullptr, nullptr}, {1, "bmc150_accel", nullptr, nullptr}},
         1},
    };
    for (const Machine& machine : machines) {
        SCOPED_TRACE(machine.what);
        // The display's sensor tilted, the base's still on the table...
        EXPECT_EQ(oneshot_with(machine, "left", "flat"), std::vector<std::string>{"left"});
        // ... and the base's tilted under an upright display: nothing turns.
        EXPECT_EQ(oneshot_with(machine, "normal", "left"), std::vector<std::string>{});
    }
}

TEST(SeveralSensorsProcess, SensorsThatCannotBeToldApartAreAStartUpError) {
    const StubDesktop desktop;
    const std::vector<FakeSensor> sensors = build(desktop, Machine{"three folders",
                                                                   {{0, "bmc150_accel", "accel-display", nullptr},
                                                                    {1, "cros-ec-accel", nullptr, "lid"},
                                                                    {2, "bmc150_accel", "accel-base", nullptr}},
                                                                   0});
    const std::string d0 = sensors[0].device_dir().string();
    const std::string d1 = sensors[1].device_dir().string();
    ProcessResult result = run_command(desktop.command({"--oneshot"}));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: \"More than one accelerometer says it is in the display: " + d0 +
                              " (sysfs label accel-display), " + d1 +
                              " (sysfs location lid); choose the screen's with --device\"\n");
    EXPECT_TRUE(desktop.rotations().empty());

    // --device names the screen's: then it is read alone.
    sensors[0].left();
    result = run_command(desktop.command({"--oneshot", "--device", d0}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(desktop.rotations(), std::vector<std::string>{"left"});

    // Only base sensors: none of them may turn the screen.
    write_file(sensors[0].device_dir() / "label", "accel-base\n");
    write_file(sensors[1].device_dir() / "location", "base\n");
    result = run_command(desktop.command({"--oneshot"}));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err.find("Error: \"Every accelerometer under " + desktop.sensor().pattern() +
                              " is in the keyboard base: " + d0 + " (sysfs label accel-base), " + d1 +
                              " (sysfs location base), "),
              0U)
        << result.err;
}

TEST(SeveralSensorsProcess, TheListingSaysWhichFolderIsReadAndWhyNoOther) {
    const StubDesktop desktop;
    const std::vector<FakeSensor> sensors = build(desktop, Machine{"three folders",
                                                                   {{0, "bmc150_accel", nullptr, nullptr},
                                                                    {1, "bmc150_accel", "accel-display", nullptr},
                                                                    {2, "bmc150_accel", "accel-base", nullptr}},
                                                                   1});
    const fs::path magnetometer = desktop.root() / "sys" / "iio:device3";
    fs::create_directories(magnetometer);
    write_file(magnetometer / "in_accel_magn_raw", "5\n");
    const ProcessResult result = run_command(desktop.command({"--list-sensors"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::string out = result.out;
    const auto reads_of = [&out](const fs::path& folder) {
        const std::size_t block = out.find(folder.string() + "\n");
        const std::size_t line = out.find("  tavo reads:   ", block);
        return block == std::string::npos ? "(not listed)" : out.substr(line + 16, out.find('\n', line) - line - 16);
    };
    EXPECT_EQ(reads_of(sensors[0].device_dir()), "nothing: another sensor sits in the display") << out;
    EXPECT_EQ(reads_of(sensors[1].device_dir()), "x, y, z") << out;
    EXPECT_EQ(reads_of(sensors[2].device_dir()), "nothing: it sits in the keyboard base") << out;
    EXPECT_EQ(reads_of(magnetometer), "nothing: it has no in_accel_x_raw, in_accel_y_raw or in_accel_z_raw") << out;
    const std::string d1 = sensors[1].device_dir().string();
    EXPECT_NE(out.find("tavo reads x from " + d1 + "/in_accel_x_raw\n          y from " + d1 +
                       "/in_accel_y_raw\n          z from " + d1 + "/in_accel_z_raw\n"),
              std::string::npos)
        << out;

    // Two that say nothing: the later one gives every axis.
    fs::remove(sensors[1].device_dir() / "label");
    fs::remove(sensors[2].device_dir() / "label");
    const std::string plain = run_command(desktop.command({"--list-sensors"})).out;
    EXPECT_NE(plain.find(sensors[0].device_dir().string() + "\n"), std::string::npos);
    EXPECT_NE(plain.find("  tavo reads:   nothing: a later folder gives its axes\n"), std::string::npos) << plain;
}

// --- udev's hardware database ------------------------------------------------

/// The Medion Akoya E2228T: two kxcjk-1013 sensors whose kernel gives no
/// label; udev's hardware database says that KIOX020A sits in the base.
class UmockdevPair {
public:
    /// Rewrites the devices with these raw readings (for the next run).
    void hold(const std::array<int, 3>& display, const std::array<int, 3>& base) const {
        std::string text;
        const auto device = [&text](int number, const char* acpi, const char* extra, const std::array<int, 3>& raw) {
            const std::string n = std::to_string(number);
            const std::string parent =
                std::string("/devices/pci0000:00/0000:00:15.1/i2c_designware.1/i2c-") + "2/i2c-" + acpi + ":00";
            text += "P: " + parent + "/iio:device" + n + "\nN: iio:device" + n + "\nE: DEVNAME=/dev/iio:device" + n +
                    "\nE: DEVTYPE=iio_device\nE: MAJOR=249\nE: MINOR=" + n + "\nE: SUBSYSTEM=iio\n" + extra +
                    "A: dev=249:" + n + "\nA: name=" + acpi + ":00\n";
            const char* axes[] = {"x", "y", "z"};
            for (std::size_t axis = 0; axis < 3; ++axis) {
                text += std::string("A: in_accel_") + axes[axis] + "_raw=" + std::to_string(raw[axis]) + "\n";
            }
            text +=
                "\nP: " + parent + "\nE: SUBSYSTEM=i2c\nA: modalias=acpi:" + acpi + ":\nA: name=" + acpi + ":00\n\n";
        };
        device(0, "KIOX010A", "", display);
        device(1, "KIOX020A", "E: ACCEL_LOCATION=base\nE: ACCEL_MOUNT_MATRIX=-1, 0, 0; 0, -1, 0; 0, 0, -1\n", base);
        write_file(file(), text);
    }
    [[nodiscard]] Command wrap(Command command) const { return test::under_umockdev(file(), std::move(command)); }
    [[nodiscard]] fs::path file() const { return dir_ / "pair.umockdev"; }

private:
    test::TempDir dir_;
};

TEST(SeveralSensorsProcess, UdevsWordAloneSetsTheBaseSensorAside) {
    const std::string pattern = "/sys/bus/iio/devices/iio:device*";
    const UmockdevPair pair;
    const auto oneshot = [&pair, &pattern] {
        const StubDesktop desktop;
        const ProcessResult result = run_command(pair.wrap(desktop.command({"--oneshot", "--device", pattern})));
        EXPECT_EQ(result.exit_status, 0) << result.err;
        return desktop.rotations();
    };
    pair.hold({1000, 0, 0}, {0, 0, 1000}); // the display tilted left, the base flat
    EXPECT_EQ(oneshot(), std::vector<std::string>{"left"});
    pair.hold({0, -1000, 0}, {1000, 0, 0}); // the base tilted, the display upright
    EXPECT_EQ(oneshot(), std::vector<std::string>{});

    const ProcessResult listing =
        run_command(pair.wrap(Command{{TAVO_BINARY, "--list-sensors"}, {"PATH=/usr/bin:/bin"}}));
    EXPECT_NE(listing.out.find("/sys/bus/iio/devices/iio:device1\n  name:         KIOX020A:00\n"
                               "  location:     base (udev ACCEL_LOCATION)\n"),
              std::string::npos)
        << listing.out;
}

// --- --orientations ----------------------------------------------------------

TEST(OrientationsProcess, APostureOutsideTheListLeavesTheScreenWhereItIs) {
    const StubDesktop desktop;
    desktop.sensor().inverted();
    const std::vector<std::string> allowed{"--orientations", "normal,left,right", "-b", desktop.hook("before")};
    std::vector<std::string> args{"--oneshot"};
    args.insert(args.end(), allowed.begin(), allowed.end());
    const ProcessResult result = run_command(desktop.command(args));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_TRUE(desktop.rotations().empty());
    EXPECT_TRUE(desktop.calls_of("before").empty());

    // Running: turned left, then held upside down, the screen stays left
    // (not back to normal) until an allowed posture comes.
    std::vector<std::string> running{"--sleep", "5"};
    running.insert(running.end(), allowed.begin(), allowed.end());
    desktop.sensor().left();
    RunningProcess daemon(desktop.command(running));
    ASSERT_TRUE(test::wait_until([&] { return desktop.rotations().size() == 1; }));
    desktop.sensor().inverted();
    const long reads = test::read_calls(daemon.pid());
    ASSERT_TRUE(test::wait_until([&] { return test::read_calls(daemon.pid()) > reads + 60; }));
    EXPECT_EQ(desktop.rotations(), std::vector<std::string>{"left"});
    desktop.sensor().right();
    ASSERT_TRUE(test::wait_until([&] { return desktop.rotations().size() == 2; }));
    EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "right"}));
    EXPECT_EQ(desktop.calls_of("before").size(), 2U);
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().signal, SIGTERM);
}

} // namespace
} // namespace tavo
