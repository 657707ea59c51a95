// SPDX-License-Identifier: MIT
// The sensor options as a user meets them: --mount-matrix and --settle on the
// stub X11 desktop, --list-sensors on fake folders and on an IIO device that
// umockdev emulates with udev's properties, and --calibrate driven through a
// real terminal (tmux) while the test turns the sensor between the prompts.
#include "stub_desktop.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::Command;
using test::ProcessResult;
using test::run_command;
using test::StubDesktop;
using test::TempDir;
using test::write_file;
using namespace std::chrono_literals;

using Reading = std::array<int, 3>;
/// A mount matrix, row-major: raw = mount . (what tavo's default reads right).
using Mount = std::array<int, 9>;

/// The four postures as tavo's default reads them right, with the xrandr word
/// each turns to from normal ("" for none).
struct Posture {
    // Names the posture in the failure messages of expect_every_posture_right; it plays no part in
    // the check itself.
    const char* name;
    const char* rotation;
    Reading right_reading;
};
// The order is part of the contract. calibrate_on pairs entry i with prompt i, so upright, left
// side, upside down and right side must stay in the order in which the assistant asks for them.
// Upright also comes first for the runs that share one desktop: no turn is due there, and each
// later posture differs from the one before it.
const std::array<Posture, 4> postures{{{"upright", "", {0, -1000, 0}},
                                       {"on its left side", "right", {-1000, 0, 0}},
                                       {"upside down", "inverted", {0, 1000, 0}},
                                       {"on its right side", "left", {1000, 0, 0}}}};

// A plain matrix times vector product, row by row, that gives what a sensor mounted this way would
// report. With the mirror {0, -1, 0, -1, 0, 0, 0, 0, 1}, upright {0, -1000, 0} gives x = -1 *
// -1000 = 1000 and y = 0, so the sensor reads {1000, 0, 0}.
Reading raw_on(const Mount& mount, const Reading& reading) {
    Reading raw{};
    for (std::size_t row = 0; row < 3; ++row) {
        raw[row] = mount[row * 3] * reading[0] + mount[row * 3 + 1] * reading[1] + mount[row * 3 + 2] * reading[2];
    }
    return raw;
}

// Has to match tavo's live line character for character, because calibrate_on waits for "now "
// followed by this text before it presses Enter.
std::string reading_text(const Reading& raw) {
    return "x " + std::to_string(raw[0]) + ", y " + std::to_string(raw[1]) + ", z " + std::to_string(raw[2]);
}

// Written without the leading /sys, as a umockdev "P:" line wants it. The calibration test puts
// "sys" in front to find the same device inside the testbed folder.
const std::string iio_syspath = "/devices/platform/80860F41:04/i2c-12/i2c-BOSC0200:00/iio:device0";
const std::string sys_pattern = "/sys/bus/iio/devices/iio:device*";
// Serves twice: as the modalias of the emulated DMI device, and as the tail of the match line that
// the calibration test expects in the printed hwdb entry. Both have to be the same text.
const std::string dmi = "dmi:bvnLENOVO:bvrN1MET31W:svnLENOVO:pn20FRS1VS00:";

/// An IIO accelerometer that umockdev emulates under /sys, with udev's
/// properties, its i2c parent's modalias and the machine's DMI data.
class UmockdevSensor {
public:
    // The two matrices are kept apart because tavo can find them in two places, udev's property
    // and the sysfs attribute. An empty string leaves that source out of the description
    // altogether, which is not the same as giving it an identity matrix.
    UmockdevSensor(const std::string& udev_matrix, const std::string& sysfs_matrix = "")
        : udev_matrix_(udev_matrix), sysfs_matrix_(sysfs_matrix) {
        // Writes the description at once, so that file() and wrap() name an existing file even
        // when the test never calls hold. The reading is raw {0, -1000, 0}, whatever the mount of
        // the test is.
        hold({0, -1000, 0});
    }
    /// Rewrites the device description with this raw reading (for the next run).
    void hold(const Reading& raw) const {
        // Builds the whole file anew each time, so nothing of the previous reading stays. "E:"
        // lines become udev properties and "A:" lines sysfs attributes. umockdev-run loads the
        // file when it starts, so a process that is already running does not see a later hold; the
        // calibration test writes into the testbed instead.
        std::string text = "P: " + iio_syspath +
                           "\nN: iio:device0\nE: DEVNAME=/dev/iio:device0\nE: DEVTYPE=iio_device\nE: MAJOR=249\n"
                           "E: MINOR=0\nE: SUBSYSTEM=iio\nE: ACCEL_LOCATION=display\n";
        if (!udev_matrix_.empty()) {
            text += "E: ACCEL_MOUNT_MATRIX=" + udev_matrix_ + "\n";
        }
        // bmc150's own rates.
        text += "A: dev=249:0\nA: name=bmc150_accel\nA: in_accel_sampling_frequency=15.620000\n"
                "A: in_accel_sampling_frequency_available=15.620000 31.260000 62.500000 125 250 500 1000 2000\n";
        const char* axes[] = {"x", "y", "z"};
        for (std::size_t axis = 0; axis < 3; ++axis) {
            text += std::string("A: in_accel_") + axes[axis] + "_raw=" + std::to_string(raw[axis]) + "\n";
        }
        // An "A:" line, so this matrix shows up as a file in the device folder, while the one
        // above reaches tavo through udev. Giving both lets a test see which one wins.
        if (!sysfs_matrix_.empty()) {
            text += "A: mount_matrix=" + sysfs_matrix_ + "\n";
        }
        // The empty line ends the accelerometer's block and starts that of the next device. The
        // parent's path is the front part of the accelerometer's own path, which is what makes it
        // the parent. Its modalias and the DMI modalias together form the match line of the hwdb
        // entry that --calibrate prints.
        text += "\nP: /devices/platform/80860F41:04/i2c-12/i2c-BOSC0200:00\nE: SUBSYSTEM=i2c\n"
                "A: modalias=acpi:BOSC0200:BOSC0200:\nA: name=BOSC0200:00\n"
                "\nP: /devices/virtual/dmi/id\nE: SUBSYSTEM=dmi\nA: modalias=" +
                dmi + "\n";
        write_file(file(), text);
    }
    /// The command run under umockdev-run with this device.
    [[nodiscard]] Command wrap(Command command) const { return test::under_umockdev(file(), std::move(command)); }
    [[nodiscard]] fs::path file() const { return dir_ / "iio.umockdev"; }

private:
    TempDir dir_;
    std::string udev_matrix_;
    std::string sysfs_matrix_;
};

/// The xrandr words of a --oneshot run per posture on a sensor that
/// `hold` puts into the posture's raw reading, the screen reading normal.
template <class Hold, class Run> void expect_every_posture_right(const Mount& mount, Hold hold, Run run) {
    // `run` must return the rotations of that one run, not those gathered over earlier ones, since
    // they are compared with at most one word. The ASSERT leaves only this helper: the remaining
    // postures are skipped, but the calling test goes on.
    for (const Posture& posture : postures) {
        // The reading has to be in place before run(), because a --oneshot run gets one chance to
        // read it.
        hold(raw_on(mount, posture.right_reading));
        const auto [result, rotations] = run();
        ASSERT_EQ(result.exit_status, 0) << posture.name << ": " << result.err;
        // An empty word stands for no xrandr turn at all, so upright expects an empty list and not
        // a list holding one empty string.
        const std::vector<std::string> expected = std::string(posture.rotation).empty()
                                                      ? std::vector<std::string>{}
                                                      : std::vector<std::string>{posture.rotation};
        EXPECT_EQ(rotations, expected) << posture.name << " on " << testing::PrintToString(mount);
    }
}

/// The same for --oneshot --mount-matrix runs under umockdev on `sensor`,
/// each on a fresh desktop.
void expect_every_posture_right_with_mount_matrix(const Mount& mount, const UmockdevSensor& sensor) {
    expect_every_posture_right(
        mount, [&](const Reading& raw) { sensor.hold(raw); },
        [&] {
            // A new desktop for each posture keeps the recorded rotations down to those of this
            // run, so they can be returned without cutting off earlier ones.
            const StubDesktop desktop;
            ProcessResult result =
                run_command(sensor.wrap(desktop.command({"--oneshot", "--mount-matrix", "--device", sys_pattern})));
            return std::pair(result, desktop.rotations());
        });
}

// --- --mount-matrix ----------------------------------------------------------

TEST(MountMatrixProcess, TheSysfsMatrixTurnsTheReadingOnlyWithTheOption) {
    const StubDesktop desktop;
    write_file(desktop.sensor().device_dir() / "in_accel_mount_matrix", "0, 1, 0; -1, 0, 0; 0, 0, 1\n");
    // Without the matrix, {0, 1000, 0} is the upside down posture, so "inverted". The matrix makes
    // x = 1 * 1000 = 1000 and y = -1 * 0 = 0, which is the right side posture, so "left". The two
    // answers differ, and so each run shows whether the matrix was used.
    desktop.sensor().tilt(0, 1000, 0);
    EXPECT_EQ(run_command(desktop.command({"--oneshot", "--mount-matrix"})).exit_status, 0);
    EXPECT_EQ(desktop.rotations(), std::vector<std::string>{"left"});
    EXPECT_EQ(run_command(desktop.command({"--oneshot"})).exit_status, 0);
    // The desktop records across runs, so the second run's word comes after the first one's.
    EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "inverted"}));
}

TEST(MountMatrixProcess, UdevsPropertyComesBeforeSysfsAndMakesAHardwareDatabaseMountRight) {
    // A mirror from the hardware database, against a wrong driver matrix.
    const Mount mount{0, -1, 0, -1, 0, 0, 0, 0, 1};
    // This mirror is its own inverse, so the matrix that corrects the reading has the same numbers
    // as the mount. Upright reads {1000, 0, 0}; udev's matrix turns that back into {0, -1000, 0},
    // and no turn is due. The sysfs matrix would make it {-1000, 0, 0}, which means "right", so
    // the first posture already fails if sysfs wins.
    const UmockdevSensor sensor("0, -1, 0; -1, 0, 0; 0, 0, 1", "-1, 0, 0; 0, -1, 0; 0, 0, 1");
    expect_every_posture_right_with_mount_matrix(mount, sensor);
}

TEST(MountMatrixProcess, StartUpErrorsNameTheSourceOrTheFolders) {
    const StubDesktop desktop;
    // Two rows instead of three: this fails while the text is parsed, before any question of
    // whether the matrix makes sense. The message has to name the file and quote its content.
    write_file(desktop.sensor().device_dir() / "mount_matrix", "1, 0, 0; 0, 1, 0\n");
    ProcessResult result = run_command(desktop.command({"--oneshot", "--mount-matrix"}));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: \"Malformed mount matrix in " + desktop.sensor().device_dir().string() +
                              "/mount_matrix: \\\"1, 0, 0; 0, 1, 0\\\" has 2 rows separated by ';', not 3\"\n");
    EXPECT_TRUE(desktop.rotations().empty());

    // Well formed, but the x and y axes would be one: no turn could ever come.
    write_file(desktop.sensor().device_dir() / "mount_matrix", "1, 0, 0; 1, 0, 0; 0, 0, 1\n");
    // With rows 1 and 2 equal, x and y would always come out the same, so no reading could look
    // like one of the four postures.
    result = run_command(desktop.command({"--oneshot", "--mount-matrix"}));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: \"Unusable mount matrix in " + desktop.sensor().device_dir().string() +
                              "/mount_matrix: \\\"1, 0, 0; 1, 0, 0; 0, 0, 1\\\": it is singular: rows 1 and 2, which "
                              "give the x and y axes the orientation is read from, are parallel, so the screen could "
                              "never turn to every side\"\n");
    EXPECT_TRUE(desktop.rotations().empty());

    // A second device with an x axis only: the default pattern mixes them.
    fs::remove(desktop.sensor().device_dir() / "mount_matrix");
    // The singular matrix is gone by now, so the next error can only come from the mixed folders.
    // This folder comes after the stub's own in the pattern and offers just x, so x is taken from
    // here while y stays with the first folder.
    const fs::path other = desktop.root() / "sys" / "iio:device1";
    fs::create_directories(other);
    write_file(other / "in_accel_x_raw", "0\n");
    result = run_command(desktop.command({"--oneshot", "--mount-matrix"}));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(result.err.find("--mount-matrix needs the three axis files from one device folder, but x comes from " +
                              other.string() + ", y from " + desktop.sensor().device_dir().string()),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("choose one folder with --device"), std::string::npos);
    // Without the option the same pattern still runs.
    EXPECT_EQ(run_command(desktop.command({"--oneshot"})).exit_status, 0);
}

// --- --settle ------------------------------------------------------------------

TEST(SettleProcess, AShortTiltDoesNotTurnALongOneTurnsOnce) {
    const StubDesktop desktop;
    test::RunningProcess daemon(desktop.command({"--sleep", "20", "--settle", "1000"}));
    // The daemon's reads count its passes, by its own clock however loaded
    // the machine: a pass reads each axis file once or twice, then pauses
    // 20 ms, so 360 reads take more than the settle time.
    const auto read_on = [&](long reads) {
        // Counts from the present total, so each call waits for that many further reads, however
        // many the daemon has made before.
        const long before = test::read_calls(daemon.pid());
        return test::wait_until([&] { return test::read_calls(daemon.pid()) >= before + reads; });
    };
    // Six reads are at least one whole pass over the three axis files, so the daemon has seen the
    // normal posture before the tilt begins.
    ASSERT_TRUE(read_on(6)) << daemon.err_so_far();
    desktop.sensor().left(); // carried: tilted for the few passes that read it
    // Twelve reads are two to four passes, with pauses of 40 to 80 ms in all. That is far below
    // the 1000 ms settle time, yet enough for the tilt to have been read.
    ASSERT_TRUE(read_on(12));
    desktop.sensor().normal();
    // At six reads a pass, 360 reads are 60 passes, and their pauses alone take 60 * 20 = 1200 ms.
    // A turn that was merely delayed by the settle time would have come by then.
    ASSERT_TRUE(read_on(360));
    EXPECT_TRUE(desktop.rotations().empty());

    desktop.sensor().left();
    EXPECT_TRUE(test::wait_until([&] { return !desktop.rotations().empty(); }));
    // The sensor stays on its side for more than another settle time, to show that a posture that
    // lasts gives one turn and not one per settle period.
    ASSERT_TRUE(read_on(360));
    EXPECT_EQ(desktop.rotations(), std::vector<std::string>{"left"});
    daemon.send_signal(SIGTERM);
    // The daemon does not end by itself, so the test has to stop it. The result must show death by
    // the signal rather than a normal exit.
    EXPECT_EQ(daemon.wait().signal, SIGTERM);
}

// --- --list-sensors ------------------------------------------------------------

TEST(ListSensorsProcess, EveryFolderWithWhatTheKernelSaysAndWhatTavoChooses) {
    const StubDesktop desktop;
    const fs::path display = desktop.sensor().device_dir();
    write_file(display / "name", "bmc150_accel\n");
    write_file(display / "label", "accel-display\n");
    write_file(display / "in_mount_matrix", "0, 1, 0; -1, 0, 0; 0, 0, 1\n");
    // Chosen so that the two verdicts differ: the raw reading means inverted, while
    // in_mount_matrix turns it into {1000, 0, 20}, which means left. The listing has to show both.
    desktop.sensor().tilt(0, 1000, 20);
    // A complete sensor in a later folder, so it would win the axes if folder order alone decided.
    // Its location is what keeps tavo from reading it.
    const test::FakeSensor base(desktop.root() / "sys", 1);
    write_file(base.device_dir() / "location", "base\n");
    base.flat();
    // Has the x file alone, so reading it must fail at y, the next axis, and the listing must name
    // that file.
    const fs::path partial = desktop.root() / "sys" / "iio:device2";
    fs::create_directories(partial);
    write_file(partial / "in_accel_x_raw", "5\n");

    const ProcessResult result = run_command(desktop.command({"--list-sensors"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string d = display.string();
    const std::string b = base.device_dir().string();
    const std::string p = partial.string();
    // Compares the whole output, so the order of the folders, the column widths and the closing
    // lines are all fixed here. A change in the wording of --list-sensors has to be made here as
    // well.
    EXPECT_EQ(result.out, "Accelerometers under " + desktop.sensor().pattern() + ":\n\n" + d +
                              "\n"
                              "  name:         bmc150_accel\n"
                              "  location:     display (sysfs label accel-display)\n"
                              "  mount matrix: 0, 1, 0; -1, 0, 0; 0, 0, 1 (sysfs " +
                              d +
                              "/in_mount_matrix)\n"
                              "  reading:      x 0, y 1000, z 20\n"
                              "  read time:    under 100 ms\n"
                              "  tavo chooses: inverted; with --mount-matrix: left\n"
                              "  tavo reads:   x, y, z\n\n" +
                              b +
                              "\n"
                              "  name:         (none)\n"
                              "  location:     base (sysfs location base)\n"
                              "  mount matrix: 1, 0, 0; 0, 1, 0; 0, 0, 1 (none given, the identity)\n"
                              "  reading:      x 0, y 0, z 1000\n"
                              "  read time:    under 100 ms\n"
                              "  tavo chooses: none near enough (tavo keeps what the screen shows)\n"
                              "  tavo reads:   nothing: it sits in the keyboard base\n\n" +
                              p +
                              "\n"
                              "  name:         (none)\n"
                              "  location:     not said (udev takes display)\n"
                              "  mount matrix: 1, 0, 0; 0, 1, 0; 0, 0, 1 (none given, the identity)\n"
                              "  reading:      cannot read: " +
                              p +
                              "/in_accel_y_raw: no such file\n"
                              "  tavo chooses: cannot tell\n"
                              "  tavo reads:   nothing: another sensor sits in the display\n\n"
                              "tavo reads x from " +
                              d + "/in_accel_x_raw\n          y from " + d + "/in_accel_y_raw\n          z from " + d +
                              "/in_accel_z_raw\n"
                              "A sensor that goes is looked for every 2 s while it is missing: the --device pattern "
                              "is not under /sys\n");
    // No display is asked for: the stubs never ran.
    EXPECT_TRUE(desktop.invocations().empty());

    // The other options count: with the matrix and an axis option.
    const ProcessResult options =
        run_command(desktop.command({"--list-sensors", "--mount-matrix", "--invert-x", "--device",
                                     desktop.sensor().pattern().substr(0, d.size())}));
    // Shows the order in which the options apply. The matrix gives {1000, 0, 20}, then --invert-x
    // makes x -1000, so "right"; inverting first would leave x at 0 and end in "left". Without the
    // matrix x is 0 and inverting it changes nothing, so y = 1000 still says "inverted".
    EXPECT_NE(options.out.find("  tavo chooses: right; without --mount-matrix: inverted\n"), std::string::npos)
        << options.out;
}

TEST(ListSensorsProcess, UdevsPropertiesOfAnEmulatedDevice) {
    const UmockdevSensor sensor("0, -1, 0; -1, 0, 0; 0, 0, 1", "1, 0, 0; 0, 1, 0; 0, 0, 1");
    // Raw, x = -1000 means "right". Udev's matrix gives x = 0 and y = -1 * -1000 = 1000, so
    // "inverted". The sysfs matrix is the identity and would leave "right", so the listing also
    // shows that udev's matrix was taken.
    sensor.hold({-1000, 0, 30});
    const ProcessResult result =
        run_command(sensor.wrap(Command{{TAVO_BINARY, "--list-sensors"}, {"PATH=/usr/bin:/bin"}}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // The words "a mirror" follow from the matrix having determinant -1: it swaps handedness,
    // which no turn of the sensor on its board could do.
    EXPECT_EQ(result.out, "Accelerometers under " + sys_pattern +
                              ":\n\n/sys/bus/iio/devices/iio:device0\n"
                              "  name:         bmc150_accel\n"
                              "  location:     display (udev ACCEL_LOCATION)\n"
                              "  mount matrix: 0, -1, 0; -1, 0, 0; 0, 0, 1 (udev ACCEL_MOUNT_MATRIX), a mirror\n"
                              "  reading:      x -1000, y 0, z 30\n"
                              "  read time:    under 100 ms\n"
                              "  tavo chooses: right; with --mount-matrix: inverted\n"
                              "  sampling:     15.620000 Hz (the kernel allows 15.620000 31.260000 62.500000 125 250 "
                              "500 1000 2000)\n"
                              "  tavo reads:   x, y, z\n\n"
                              "tavo reads x from /sys/bus/iio/devices/iio:device0/in_accel_x_raw\n"
                              "          y from /sys/bus/iio/devices/iio:device0/in_accel_y_raw\n"
                              "          z from /sys/bus/iio/devices/iio:device0/in_accel_z_raw\n"
                              "A sensor that goes is followed through udev's events\n");
}

TEST(ListSensorsProcess, WhatSysfsSaysIsEscapedAndAListingThatDoesNotArriveIsAFailure) {
    const StubDesktop desktop;
    // Anyone who can load a driver or write a umockdev file picks the name.
    test::write_file(desktop.sensor().device_dir() / "name", "accel\x1b]0;owned\x07\n");
    const ProcessResult listed = run_command(desktop.command({"--list-sensors"}));
    EXPECT_EQ(listed.exit_status, 0) << listed.err;
    // The name holds an escape sequence that sets a terminal's window title. Its ESC and BEL bytes
    // must come out as visible text, or listing the sensors would make the terminal act on them.
    EXPECT_NE(listed.out.find("  name:         accel\\u{1b}]0;owned\\u{7}\n"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos);

    // Two ways for standard output to fail: /dev/full accepts the open and refuses each write,
    // while ">&-" leaves the process without a file descriptor 1.
    const struct {
        const char* redirect;
        const char* cause;
    } cases[] = {
        {">/dev/full", "No space left on device"},
        {">&-", "Bad file descriptor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirect);
        test::Command command = desktop.command({"--list-sensors"});
        // The last "bash" fills $0, so "$@" starts with the tavo binary and holds its arguments
        // unchanged. Through exec, tavo replaces the shell, and the exit status and error text
        // checked below are its own.
        command.argv.insert(command.argv.begin(),
                            {"/bin/bash", "-c", std::string("exec \"$@\" ") + c.redirect, "bash"});
        const ProcessResult result = run_command(command);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, std::string("Error: \"Unable to write to standard output: ") + c.cause + "\"\n");
    }
}

TEST(ListSensorsProcess, AFolderWithoutAllAxesIsListedWithWhyTavoWouldNotStart) {
    const StubDesktop desktop;
    fs::remove(desktop.axis_file('z'));
    const ProcessResult result = run_command(desktop.command({"--list-sensors"}));
    // The listing succeeds even though tavo could not start with this folder: it is there to
    // explain such a case, so the reason belongs in the output and not in the exit status.
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::string folder = desktop.sensor().device_dir().string();
    EXPECT_NE(result.out.find("  reading:      cannot read: " + folder + "/in_accel_z_raw: no such file\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\ntavo cannot start with this --device: "), std::string::npos) << result.out;
}

TEST(ListSensorsProcess, AFolderThatCannotBeListedIsSaidOnce) {
    // root lists any folder, so the listing runs as nobody here.
    const StubDesktop desktop;
    const test::FakeSensor locked(desktop.root() / "sys", 1);
    // Mode 0311 leaves other users the search bit but no read bit. The folder can be entered but
    // its entries cannot be listed, which is the failure wanted here.
    ASSERT_EQ(::chmod(locked.device_dir().c_str(), 0311), 0);
    const ProcessResult result = run_command(desktop.command_as_nobody({"--list-sensors"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    const std::string line = "Unable to read directory " + locked.device_dir().string() + ": Permission denied\n";
    EXPECT_EQ(result.out.find(line), 0U) << result.out;
    // Searches again from just behind the first hit, which the line above has fixed at the very
    // start, so a second copy anywhere in the output is found.
    EXPECT_EQ(result.out.find(line, line.size()), std::string::npos) << result.out;
}

TEST(ListSensorsProcess, NoAccelerometerSaysWhatTheCheckSaysThenTheUsualStartUpError) {
    const TempDir empty;
    const std::string pattern = (empty.path() / "iio:device*").string();
    const ProcessResult result =
        run_command(Command{{TAVO_BINARY, "--list-sensors", "--device", pattern}, {"PATH=/usr/bin:/bin"}});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: \"Unknown Accelerometer Device\"\n");
    // The check's accelerometer lines, word for word, and the check's own
    // lines come next.
    const StubDesktop desktop(test::Pidof::nothing);
    const ProcessResult check = run_command(desktop.command({"--check", "--device", pattern}));
    // An ASSERT, because the comparison below builds on result.out: with an empty listing it would
    // no longer compare any accelerometer line.
    ASSERT_TRUE(result.out.starts_with("fail    accelerometer: no folder matching " + pattern)) << result.out;
    // Joining the next check's first words directly to the listing leaves no room between them, so
    // the accelerometer part of --check can hold neither more nor fewer lines than --list-sensors
    // printed.
    EXPECT_TRUE(check.out.starts_with(result.out + "fail    display system: ")) << check.out;
}

// --- --calibrate -----------------------------------------------------------------

/// A real terminal: a tmux server on a private socket running one command in
/// a wide pane, which stays after the command ends.
class Terminal {
public:
    // The shell in the pane prints the script's exit status as "[exit N]", which gives wait_for a
    // mark for the end of the run. The long sleep then keeps the pane open, so the final screen
    // can still be read. The generous width keeps long messages on one line.
    explicit Terminal(const fs::path& script) {
        socket_ = dir_ / "tmux.socket";
        tmux({"new-session", "-d", "-x", "200", "-y", "100", script.string() + "; echo \"[exit $?]\"; sleep 600"});
    }
    // Without this the server, which runs detached, and the sleep in its pane would outlive the
    // test.
    ~Terminal() { tmux({"kill-server"}); }
    // Each object stands for one server; a copy would kill it while the other object still uses
    // it.
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // "-S -" starts at the beginning of the scrollback and "-J" joins wrapped lines, so text that
    // has scrolled away or was broken at the edge is still found. It also means that wait_for is
    // satisfied at once by text that was printed earlier.
    [[nodiscard]] std::string screen() const { return tmux({"capture-pane", "-p", "-J", "-S", "-", "-t", "0"}).out; }
    /// Waits until the screen shows `text` (generously; the machine is shared).
    bool wait_for(const std::string& text) const {
        return test::wait_until([&] { return screen().find(text) != std::string::npos; }, 20s);
    }
    // "-l" sends the keys literally, so Enter needs a call of its own, or its name would be typed
    // as a word. With empty `keys` this is just a press of Enter.
    void type(const std::string& keys) const {
        tmux({"send-keys", "-t", "0", "-l", keys});
        tmux({"send-keys", "-t", "0", "Enter"});
    }

private:
    ProcessResult tmux(std::vector<std::string> args) const {
        // The private socket keeps this server apart from any tmux the user runs, and "-f
        // /dev/null" keeps the user's tmux settings out of the test.
        args.insert(args.begin(), {"tmux", "-S", socket_.string(), "-f", "/dev/null"});
        return run_command(
            Command{args, {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "SHELL=/bin/bash", "LANG=C.UTF-8"}});
    }

    TempDir dir_;
    fs::path socket_;
};

/// Goes through the assistant as a person would: each prompt, then the
/// sensor turned into the posture, then Enter once the live line shows it.
/// Returns the whole screen at the end.
std::string calibrate_on(const Terminal& terminal, const Mount& mount,
                         const std::function<void(const Reading&)>& hold) {
    // Entry i belongs to postures[i]; the two arrays must be changed together.
    const std::array<const char*, 4> prompts{"1. Hold the device upright", "2. Turn it onto its left side",
                                             "3. To check, hold it upside down", "4. Now hold it on its right side"};
    for (std::size_t i = 0; i < postures.size(); ++i) {
        EXPECT_TRUE(terminal.wait_for(prompts[i])) << terminal.screen();
        const Reading raw = raw_on(mount, postures[i].right_reading);
        hold(raw);
        // Enter must wait until tavo itself has shown the new reading. Pressed earlier, it would
        // record the posture before this one. The checks here are EXPECTs because an ASSERT cannot
        // be used in a function that returns a value.
        EXPECT_TRUE(terminal.wait_for("now " + reading_text(raw))) << terminal.screen();
        terminal.type("");
    }
    EXPECT_TRUE(terminal.wait_for("[exit 0]")) << terminal.screen();
    return terminal.screen();
}

/// The options of the printed command line, without its --device.
std::vector<std::string> printed_options(const std::string& screen) {
    const std::size_t heading = screen.find("Run tavo so (with your other options):");
    EXPECT_NE(heading, std::string::npos) << screen;
    std::istringstream lines(screen.substr(heading));
    std::string line;
    // Three lines are read and the last one kept: the heading, the line after it, then the command
    // itself.
    std::getline(lines, line);
    std::getline(lines, line);
    std::getline(lines, line);
    std::istringstream words(line);
    std::string word;
    words >> word;
    EXPECT_EQ(word, "tavo") << line;
    std::vector<std::string> options;
    while (words >> word) {
        // Drops the option together with its value, because the callers run the remaining options
        // on other desktops with their own sensors. The line is split at white space, so this
        // relies on a --device value without spaces.
        if (word == "--device") {
            words >> word;
            continue;
        }
        options.push_back(word);
    }
    return options;
}

/// The two lines of the printed hwdb entry.
std::pair<std::string, std::string> printed_hwdb_entry(const std::string& screen) {
    std::istringstream lines(screen);
    std::string line;
    std::string match;
    while (std::getline(lines, line)) {
        // A match line starts at the left edge and its property line with one space, as the hwdb
        // format has it. The property counts only after a match line has been seen.
        if (line.rfind("sensor:", 0) == 0) {
            match = line;
        } else if (!match.empty() && line.rfind(" ACCEL_MOUNT_MATRIX=", 0) == 0) {
            // 20 is the length of " ACCEL_MOUNT_MATRIX=" with its leading space and the equals
            // sign, so what is left is the bare matrix.
            return {match, line.substr(20)};
        }
    }
    // No complete entry gives two empty strings, which then fail the callers' comparison of the
    // match line.
    return {};
}

TEST(CalibrateProcess, AMirroredSensorWithoutMatrixInFakeFolders) {
    // A mirror (upright reads +x, on its left side reads +y) and no matrix at all.
    const Mount mount{0, -1, 0, -1, 0, 0, 0, 0, 1};
    const StubDesktop desktop;
    // Lies in the folder above the sensor's own, and its text has to turn up in the match line of
    // the printed entry.
    write_file(desktop.root() / "sys" / "modalias", "acpi:KIOX000A:KIOX000A:\n");
    write_file(desktop.sensor().device_dir() / "name", "kxcjk1013\n");
    // A second sensor in the keyboard base, still on the table: not the one
    // calibrated, though it comes last.
    const test::FakeSensor base(desktop.root() / "sys", 1);
    write_file(base.device_dir() / "label", "accel-base\n");
    base.flat();
    test::write_script(desktop.root(), "calibrate",
                       "exec " + std::string(TAVO_BINARY) + " --calibrate --device '" + desktop.sensor().pattern() +
                           "'");
    const Terminal terminal(desktop.root() / "calibrate");
    const auto hold = [&](const Reading& raw) { desktop.sensor().tilt(raw[0], raw[1], raw[2]); };
    const std::string screen = calibrate_on(terminal, mount, hold);

    // The first two postures are enough for the assistant to work out the mount. It predicts the
    // other two, then compares each prediction with what the sensor really reads.
    EXPECT_NE(screen.find("Predicted upside down: tavo chooses inverted."), std::string::npos) << screen;
    EXPECT_NE(screen.find("Predicted on its right side: tavo chooses left."), std::string::npos);
    EXPECT_NE(screen.find("upside down: tavo chooses inverted, as predicted."), std::string::npos);
    EXPECT_NE(screen.find("on its right side: tavo chooses left, as predicted."), std::string::npos);
    const std::vector<std::string> options = printed_options(screen);
    // Upright reads {1000, 0, 0}: swapping gives {0, 1000, 0}, and inverting both axes gives {0,
    // -1000, 0}, the reading that tavo takes for upright.
    EXPECT_EQ(options, (std::vector<std::string>{"--invert-xy", "yx", "--invert-x", "--invert-y"}));

    // The machine here has no DMI data: the entry says so and matches any.
    const auto [match, matrix] = printed_hwdb_entry(screen);
    EXPECT_EQ(match, "sensor:modalias:acpi:KIOX000A:KIOX000A::dmi:*");
    EXPECT_NE(screen.find("/etc/udev/hwdb.d/61-sensor-local.hwdb"), std::string::npos);
    EXPECT_NE(screen.find("    systemd-hwdb update\n    udevadm trigger -s iio\n"), std::string::npos);

    // What it printed makes tavo choose right in all four postures, and so
    // does the entry's matrix with --mount-matrix alone.
    std::vector<std::string> args{"--oneshot"};
    args.insert(args.end(), options.begin(), options.end());
    // The first run uses the printed axis options, the second the printed matrix. The matrix file
    // is there in both, but without --mount-matrix it has no effect, so the two answers are tested
    // apart from each other.
    for (const auto& run_args : {args, std::vector<std::string>{"--oneshot", "--mount-matrix"}}) {
        // The desktop for a posture does not exist yet when the reading is set, so the reading
        // waits here until the run has created one.
        Reading held{};
        expect_every_posture_right(
            mount, [&](const Reading& raw) { held = raw; },
            [&] {
                const StubDesktop fresh;
                fresh.sensor().tilt(held[0], held[1], held[2]);
                write_file(fresh.sensor().device_dir() / "mount_matrix", matrix + "\n");
                ProcessResult result = run_command(fresh.command(run_args));
                return std::pair(result, fresh.rotations());
            });
    }
}

TEST(CalibrateProcess, AnEmulatedSensorWithAWrongUdevMatrixGetsAHardwareDatabaseEntry) {
    // Turned a quarter turn on the casing; udev's matrix says half a turn.
    const Mount mount{0, 1, 0, -1, 0, 0, 0, 0, 1};
    const UmockdevSensor sensor("-1, 0, 0; 0, -1, 0; 0, 0, 1");
    const TempDir dir;
    // umockdev-run preloads a library, which AddressSanitizer would refuse at start-up because its
    // runtime is then not loaded first; the option turns that check off. The inner shell notes the
    // testbed folder before it becomes tavo, since the test has to change the readings there while
    // tavo runs.
    test::write_script(dir.path(), "calibrate",
                       "export ASAN_OPTIONS=verify_asan_link_order=0\nexec umockdev-run -d " + sensor.file().string() +
                           " -- bash -c 'echo \"$UMOCKDEV_DIR\" >" + (dir.path() / "testbed").string() + "; exec " +
                           TAVO_BINARY + " --calibrate'");
    const Terminal terminal(dir.path() / "calibrate");
    // The shell makes the file before echo writes into it: wait for the
    // whole line, not the file (the first read can find it empty).
    std::string testbed;
    ASSERT_TRUE(test::wait_until(
        [&] {
            testbed = test::read_file(dir.path() / "testbed");
            return testbed.ends_with('\n');
        },
        20s));
    // Cuts the newline that echo added, which would otherwise become part of the folder's name.
    testbed.erase(testbed.find_last_not_of('\n') + 1);
    // The right-hand side has to start with "sys" and not with a slash: joining an absolute path
    // would throw the testbed folder away and point at the root.
    const fs::path device = fs::path(testbed) / ("sys" + iio_syspath);
    const auto hold = [&](const Reading& raw) {
        const char* axes[] = {"x", "y", "z"};
        for (std::size_t axis = 0; axis < 3; ++axis) {
            write_file(device / (std::string("in_accel_") + axes[axis] + "_raw"), std::to_string(raw[axis]) + "\n");
        }
    };
    const std::string screen = calibrate_on(terminal, mount, hold);

    EXPECT_NE(screen.find("name bmc150_accel, location display, mount matrix -1, 0, 0; 0, -1, 0; 0, 0, 1 (udev "
                          "ACCEL_MOUNT_MATRIX)"),
              std::string::npos)
        << screen;
    const std::vector<std::string> options = printed_options(screen);
    // Upright reads {-1000, 0, 0} and needs just the swap. On its left side the sensor reads {0,
    // 1000, 0}: inverting y gives -1000 and the swap moves it to x, so {-1000, 0, 0}. The
    // inversion thus acts on the sensor's own y axis, before the swap.
    EXPECT_EQ(options, (std::vector<std::string>{"--invert-xy", "yx", "--invert-y"}));
    EXPECT_NE(screen.find("The kernel describes this sensor wrongly."), std::string::npos);
    const auto [match, matrix] = printed_hwdb_entry(screen);
    EXPECT_EQ(match, "sensor:modalias:acpi:BOSC0200:BOSC0200::" + dmi);
    // The inverse of the mount. Upright's raw {-1000, 0, 0} becomes x = 0 and y = 1 * -1000 =
    // -1000, as it should. The half turn that udev gave would have made it {1000, 0, 0}, which
    // means "left".
    EXPECT_EQ(matrix, "0, -1, 0; 1, 0, 0; 0, 0, 1");

    // The printed options read a plain sensor with this mount right...
    std::vector<std::string> args{"--oneshot"};
    args.insert(args.end(), options.begin(), options.end());
    const StubDesktop desktop;
    expect_every_posture_right(
        mount, [&](const Reading& raw) { desktop.sensor().tilt(raw[0], raw[1], raw[2]); },
        [&] {
            // All four runs share one desktop here, so the words recorded before this run are
            // counted and cut off afterwards.
            const std::size_t before = desktop.rotations().size();
            ProcessResult result = run_command(desktop.command(args));
            const std::vector<std::string> all = desktop.rotations();
            return std::pair(result, std::vector<std::string>(all.begin() + before, all.end()));
        });
    // ...and once udev has the entry, --mount-matrix alone does.
    const UmockdevSensor fixed(matrix);
    expect_every_posture_right_with_mount_matrix(mount, fixed);
}

TEST(CalibrateProcess, AnUnclearPostureIsAskedAgainAndAnUnchangedReadingEndsIt) {
    const StubDesktop desktop;
    test::write_script(desktop.root(), "calibrate",
                       "exec " + std::string(TAVO_BINARY) + " --calibrate --device '" + desktop.sensor().pattern() +
                           "'");
    const Terminal terminal(desktop.root() / "calibrate");
    ASSERT_TRUE(terminal.wait_for("1. Hold the device upright")) << terminal.screen();
    // Halfway between upright and the right side: x and y are equally strong, so neither posture
    // can win.
    desktop.sensor().tilt(700, -700, 0);
    ASSERT_TRUE(terminal.wait_for("now x 700, y -700, z 0")) << terminal.screen();
    terminal.type("");
    EXPECT_TRUE(terminal.wait_for("That is no clear posture (the device is held at an angle, between two postures): "
                                  "hold it straight and press Enter again."))
        << terminal.screen();
    // The same prompt is still open, so a straight reading and another Enter must be enough to go
    // on to the second one.
    desktop.sensor().normal();
    ASSERT_TRUE(terminal.wait_for("now x 0, y -1000, z 0")) << terminal.screen();
    terminal.type("");
    ASSERT_TRUE(terminal.wait_for("2. Turn it onto its left side")) << terminal.screen();
    // The reading is still {0, -1000, 0}. Two equal readings say nothing about how the axes lie,
    // so the assistant has to stop instead of guessing a mount.
    terminal.type(""); // still upright
    EXPECT_TRUE(terminal.wait_for("[exit 1]")) << terminal.screen();
    EXPECT_NE(terminal.screen().find("Error: \"The reading did not change between the two postures. Is this the "
                                     "display's sensor?"),
              std::string::npos)
        << terminal.screen();
    // A run that failed must not print a command line that a user might copy.
    EXPECT_EQ(terminal.screen().find("Run tavo so"), std::string::npos);
}

TEST(CalibrateProcess, StandardInputMustBeATerminal) {
    const StubDesktop desktop;
    const ProcessResult result = run_command(desktop.command({"--calibrate"}));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err,
              "Error: \"tavo --calibrate asks questions: run it on a terminal (standard input is not one)\"\n");
    // The refusal comes before tavo has run any of the desktop's stubs.
    EXPECT_TRUE(desktop.invocations().empty());
}

} // namespace
} // namespace tavo
