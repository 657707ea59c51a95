// SPDX-License-Identifier: MIT
// The sensor as the built daemon meets it on the stub X11 desktop: files that
// break or lie, device patterns that cannot be used, axis files that never
// end or never answer, device folders with odd names or missing axes, and a
// real sysfs sensor, whose files stay open from start-up. Each case pins the
// exit status and the line on standard error, or the rotation that follows.
#include "compositor_requests.hpp"
#include "stub_desktop.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::ProcessResult;
using test::RunningProcess;
using test::StubDesktop;
using test::wait_until;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

std::string fatal_read(const fs::path& file, const std::string& cause) {
    return "Failed to read accelerometer file " + file.string() + ": " + cause + "\n";
}

TEST(SensorFaults, AFileThatBreaksWhileRunningEndsTheDaemonNamingFileAndCause) {
    // A file that is removed is a sensor that went: waited for (SensorGaps).
    const struct {
        const char* name;
        char axis;
        std::function<void(const fs::path&)> breaks;
        const char* cause;
    } cases[] = {
        {"made unreadable", 'x', [](const fs::path& file) { fs::permissions(file, fs::perms::none); },
         "Permission denied"},
        {"replaced by a directory", 'z',
         [](const fs::path& file) {
             // Swapped in one step, so no pass can find the file missing.
             const fs::path directory = file.string() + ".directory";
             fs::create_directory(directory);
             ASSERT_EQ(::renameat2(AT_FDCWD, directory.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE), 0);
         },
         "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubDesktop desktop;
        // As another user: root would read a file of mode 000.
        RunningProcess daemon(desktop.command_as_nobody({"--sleep", "5"}));
        desktop.sensor().left();
        ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 1; }));
        c.breaks(desktop.axis_file(c.axis));
        const ProcessResult result = daemon.wait();
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err, fatal_read(desktop.axis_file(c.axis), c.cause));
        EXPECT_EQ(desktop.rotations(), std::vector<std::string>{"left"});
    }
}

TEST(SensorFaults, ContentIsReadByTheNumberRuleOrEndsTheDaemonWhenNotUtf8) {
    // Longer than a page, within the 64 KiB an axis file may hold.
    const std::string long_digits(60'000, '9');
    // With y at 1000, x read as 0 turns the screen upside down, while NaN or
    // an infinity in x fits no row and keeps "normal".
    const struct {
        const char* name;
        std::string x_content;
        int y;
        const char* rotation; // nullptr: none
        const char* cause;    // non-null: the fatal read error instead
    } cases[] = {
        {"60 kB of digits", long_digits + "\n", 1000, nullptr, nullptr},
        {"60 kB of zeros, then the number", std::string(60'000, '0') + "1000\n", 0, "left", nullptr},
        {"NUL bytes", std::string(3, '\0') + "\n", 1000, "inverted", nullptr},
        {"control bytes", "\x01\x02\x7f\n", 1000, "inverted", nullptr},
        {"nan", "nan\n", 1000, nullptr, nullptr},
        {"inf", "inf\n", 1000, nullptr, nullptr},
        {"1e40 overflows to infinity", "1e40\n", 1000, nullptr, nullptr},
        {"-0", "-0\n", 1000, "inverted", nullptr},
        {"binary that is not UTF-8",
         std::string("\x7f"
                     "ELF\x02\x01\x01\x00\xff\xfe",
                     10),
         1000, nullptr, "stream did not contain valid UTF-8"},
        {"Latin-1 text", "\xe9\n", 1000, nullptr, "stream did not contain valid UTF-8"},
        {"a UTF-16 surrogate", "\xed\xa0\x80\n", 1000, nullptr, "stream did not contain valid UTF-8"},
        {"invalid UTF-8 beyond the first page", long_digits + "\xff", 1000, nullptr,
         "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubDesktop desktop;
        desktop.sensor().tilt(0, c.y, 0);
        test::write_file(desktop.axis_file('x'), c.x_content);
        const ProcessResult result = test::run_command(desktop.command({"--oneshot"}));
        if (c.cause != nullptr) {
            EXPECT_EQ(result.exit_status, 101);
            EXPECT_EQ(result.err, fatal_read(desktop.axis_file('x'), c.cause));
            EXPECT_TRUE(desktop.rotations().empty());
            continue;
        }
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(desktop.rotations(), c.rotation ? std::vector<std::string>{c.rotation} : std::vector<std::string>{});
    }
}

TEST(SensorFaults, AnUnlistableDeviceFolderIsReportedAndTheSearchGoesOn) {
    // root lists any folder, so the daemon runs as nobody here.
    StubDesktop desktop;
    const test::FakeSensor locked(desktop.root() / "sys", 1);
    const test::FakeSensor last(desktop.root() / "sys", 2);
    ASSERT_EQ(::chmod(locked.device_dir().c_str(), 0311), 0);
    const ProcessResult result = test::run_command(desktop.command_as_nobody({"--oneshot"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Unable to read directory " + locked.device_dir().string() + ": Permission denied\n");
}

TEST(SensorFaults, StartUpErrorsCarryTheRealCause) {
    {
        SCOPED_TRACE("an axis file that is a loop of links is no missing axis");
        const StubDesktop desktop;
        const fs::path z = desktop.axis_file('z');
        fs::remove(z);
        fs::create_symlink(z, z);
        const ProcessResult result = test::run_command(desktop.command({"--oneshot"}));
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, "Error: \"Cannot use the accelerometer file " + z.string() +
                                  ": Too many levels of symbolic links\"\n");
    }
    // The sanitizers' runtime needs descriptors of its own (UBSan reads the
    // memory maps to check a type), so a limit of four is not this case there.
    if (!sanitized) {
        SCOPED_TRACE("no descriptor left to list the folders with: the cause follows the error");
        const StubDesktop scene(test::Pidof::nothing);
        const test::TestCompositor compositor(test::one_head(), scene.wayland_socket());
        // The compositor's connection takes the fourth descriptor.
        test::Command command = scene.wayland_command({"--oneshot"});
        command.argv.insert(command.argv.begin(), {"/bin/bash", "-c", "ulimit -n 4 && exec \"$@\"", "bash"});
        const ProcessResult result = test::run_command(command);
        const std::string unlistable =
            "Unable to read directory " + scene.sensor().device_dir().parent_path().string() + ": Too many open files";
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, "Error: \"Unknown Accelerometer Device\"\ntavo: " + unlistable + "\n");
        EXPECT_EQ(result.out, unlistable + "\n");
    }
}

TEST(SensorFaults, PathsFromOutsideAreEscapedInEveryMessage) {
    const StubDesktop desktop;
    // A folder name that would retitle the terminal.
    const fs::path odd = desktop.root() / "sys" / "dev\x1b]0;owned\x07";
    const std::string shown = (desktop.root() / "sys").string() + "/dev\\u{1b}]0;owned\\u{7}";
    fs::create_directories(odd);
    fs::copy(desktop.sensor().device_dir(), odd, fs::copy_options::recursive);
    fs::remove(odd / "in_accel_z_raw");
    fs::create_directory(odd / "in_accel_z_raw");
    const ProcessResult fatal = test::run_command(desktop.command({"--oneshot", "--device", odd.string()}));
    EXPECT_EQ(fatal.exit_status, 101);
    EXPECT_EQ(fatal.err, "Failed to read accelerometer file " + shown + "/in_accel_z_raw: Is a directory\n");

    // As nobody, who cannot list it: the notice on standard output.
    ASSERT_EQ(::chmod(odd.c_str(), 0311), 0);
    const ProcessResult unlistable =
        test::run_command(desktop.command_as_nobody({"--oneshot", "--device", (desktop.root() / "sys/dev*").string()}));
    EXPECT_EQ(unlistable.out.rfind("Unable to read directory " + shown + ": Permission denied\n", 0), 0U)
        << unlistable.out;
}

TEST(SensorFaults, UnusableDevicePatternsEndTheDaemonAtStartUp) {
    StubDesktop desktop;
    const std::string unclosed = (desktop.root() / "sys/iio:device[0").string();
    ProcessResult result = test::run_command(desktop.command({"--oneshot", "--device", unclosed}));
    // A start-up error, quoted: the pattern is the user's own text.
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: \"Invalid accelerometer device pattern " + unclosed +
                              "/in_accel_*_raw: unclosed '[' at position " + std::to_string(unclosed.find('[')) +
                              "\"\n");

    // A device folder whose name is not UTF-8, reached by a wildcard and by
    // its literal name.
    const fs::path latin1 = desktop.root() / "sys" / "d\xe9vice";
    fs::create_directories(latin1);
    fs::copy(desktop.sensor().device_dir(), latin1, fs::copy_options::recursive);
    for (const std::string& device : {(desktop.root() / "sys/d*").string(), latin1.string()}) {
        result = test::run_command(desktop.command({"--oneshot", "--device", device}));
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err, "Invalid accelerometer path: the path is not valid UTF-8\n");
    }
    EXPECT_TRUE(desktop.rotations().empty());
}

TEST(SensorFaults, AnAxisFileLongerThan64KiBEndsTheDaemonWithoutReadingIt) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
    } cases[] = {
        {"a 100 MB file",
         [](const fs::path& file) {
             fs::remove(file);
             test::write_file(file, "");
             fs::resize_file(file, 100'000'000);
         }},
        {"a link to /dev/zero",
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_symlink("/dev/zero", file);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubDesktop desktop;
        c.make(desktop.axis_file('x'));
        // A continuous run: it must end by itself, at its first pass.
        const ProcessResult result = test::run_command(desktop.command({"--sleep", "5"}));
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err, fatal_read(desktop.axis_file('x'), "the file is longer than 65536 bytes"));
        // Read whole, either would take more than 100 MB.
        EXPECT_LT(result.max_rss_kib, 64 * 1024);
        EXPECT_TRUE(desktop.rotations().empty());
    }
}

TEST(SensorFaults, AFifoInPlaceOfAnAxisFileCannotBlockTheDaemon) {
    {
        SCOPED_TRACE("no writer: read as empty, so 0");
        StubDesktop desktop;
        desktop.sensor().inverted();
        fs::remove(desktop.axis_file('x'));
        ASSERT_EQ(::mkfifo(desktop.axis_file('x').c_str(), 0644), 0);
        RunningProcess daemon(desktop.command({"--sleep", "5"}));
        // Passes go on past the FIFO: the screen turns, and turns back.
        ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 1; }));
        test::write_file(desktop.axis_file('y'), "-1000\n");
        ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 2; }));
        daemon.send_signal(SIGTERM);
        const ProcessResult result = daemon.wait();
        EXPECT_EQ(result.signal, SIGTERM);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"inverted", "normal"}));
    }
    {
        SCOPED_TRACE("a writer that sends nothing: a failed read");
        StubDesktop desktop;
        fs::remove(desktop.axis_file('z'));
        ASSERT_EQ(::mkfifo(desktop.axis_file('z').c_str(), 0644), 0);
        const int writer = ::open(desktop.axis_file('z').c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        const ProcessResult result = test::run_command(desktop.command({"--sleep", "5"}));
        ::close(writer);
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err, fatal_read(desktop.axis_file('z'), "Resource temporarily unavailable"));
    }
}

TEST(SensorFaults, AxisFilesAreKnownByTheirFileNameNotTheFolders) {
    for (const char* folder : {"x_raw", "sandbox_raw"}) {
        SCOPED_TRACE(folder);
        StubDesktop desktop;
        const test::FakeSensor sensor(desktop.root() / folder);
        sensor.left();
        const ProcessResult result =
            test::run_command(desktop.command({"--oneshot", "--device", sensor.device_dir().string()}));
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(desktop.rotations(), std::vector<std::string>{"left"});
    }
}

TEST(SensorFaults, ADeviceWithoutAllThreeAxisFilesIsAStartUpErrorNamingTheMissingOnes) {
    const struct {
        std::vector<char> removed;
        const char* message; // after the pattern
    } cases[] = {
        {{'z'}, "\"Accelerometer device has no z axis: %s matches no in_accel_z_raw\"\n"},
        {{'x', 'y'}, "\"Accelerometer device has no x and y axes: %s matches no in_accel_x_raw or in_accel_y_raw\"\n"},
    };
    for (const auto& c : cases) {
        StubDesktop desktop;
        for (const char axis : c.removed) {
            fs::remove(desktop.axis_file(axis));
        }
        const ProcessResult result = test::run_command(desktop.command({"--sleep", "5"}));
        std::string expected = std::string("Error: ") + c.message;
        expected.replace(expected.find("%s"), 2, desktop.sensor().pattern() + "/in_accel_*_raw");
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, expected);
        EXPECT_TRUE(desktop.rotations().empty());
    }
}

/// The descriptors of `pid` open on files below `folder`, as "fd -> target".
std::set<std::string> descriptors_below(int pid, const fs::path& folder) {
    std::set<std::string> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored)) {
        const fs::path target = fs::read_symlink(entry.path(), ignored);
        if (target.string().starts_with(folder.string() + "/")) {
            found.insert(entry.path().filename().string() + " -> " + target.string());
        }
    }
    return found;
}

TEST(SensorFaults, ARealSysfsSensorIsHeldOpenAndReadEachPass) {
    // Attributes of the loopback interface, readable by anyone on any kernel,
    // make a real sysfs sensor: mtu 65536 against ifindex 1 and addr_len 6.
    const fs::path lo = "/sys/class/net/lo";
    const fs::path attributes = fs::canonical(lo).string();
    const struct {
        const char* x;
        const char* y;
        const char* rotation;
    } cases[] = {
        {"mtu", "ifindex", "left"},
        {"ifindex", "mtu", "inverted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotation);
        StubDesktop desktop;
        const fs::path device = desktop.root() / "sysfs-sensor";
        fs::create_directory(device);
        fs::create_symlink(lo / c.x, device / "in_accel_x_raw");
        fs::create_symlink(lo / c.y, device / "in_accel_y_raw");
        fs::create_symlink(lo / "addr_len", device / "in_accel_z_raw");
        RunningProcess daemon(desktop.command({"--sleep", "5", "--device", device.string()}));
        ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 1; }));
        EXPECT_EQ(desktop.rotations(), std::vector<std::string>{c.rotation});

        const std::set<std::string> held = descriptors_below(daemon.pid(), attributes);
        EXPECT_EQ(held.size(), 3U);
        // Passes go on (three reads each) on the very same descriptors.
        const long reads = test::read_calls(daemon.pid());
        ASSERT_TRUE(wait_until([&] { return test::read_calls(daemon.pid()) > reads + 30; }));
        EXPECT_EQ(descriptors_below(daemon.pid(), attributes), held);
        daemon.send_signal(SIGTERM);
        EXPECT_EQ(daemon.wait().signal, SIGTERM);
    }
    // Regular files are opened anew each pass: none stays open.
    StubDesktop desktop;
    RunningProcess daemon(desktop.command({"--sleep", "5"}));
    const long reads = test::read_calls(daemon.pid());
    ASSERT_TRUE(wait_until([&] { return test::read_calls(daemon.pid()) > reads + 30; }));
    EXPECT_TRUE(descriptors_below(daemon.pid(), desktop.sensor().device_dir()).empty());
}

/// `command` run in a network namespace of its own that has two tun devices,
/// tavo0 (mtu 1500, owner 1000) and tavo1 (mtu 68), with sysfs mounted anew so that
/// /sys/class/net shows them.
test::Command in_network_namespace(test::Command command) {
    const std::string setup =
        "/usr/bin/mount -t sysfs sysfs /sys && /usr/sbin/ip tuntap add tavo0 mode tun user 1000 && "
        "/usr/sbin/ip tuntap add tavo1 mode tun && /usr/sbin/ip link set tavo1 mtu 68";
    command.argv.insert(command.argv.begin(), {"/usr/bin/unshare", "--net", "--mount", "--propagation", "private", "--",
                                               "/bin/sh", "-c", setup + " && exec \"$0\" \"$@\""});
    return command;
}

/// Runs `ip ARGS...` in the network namespace of `pid`.
void ip_in(int pid, const std::vector<std::string>& args) {
    test::Command command{{"/usr/bin/nsenter", "-t", std::to_string(pid), "-n", "/usr/sbin/ip"}, {}};
    command.argv.insert(command.argv.end(), args.begin(), args.end());
    const ProcessResult result = test::run_command(command);
    ASSERT_EQ(result.exit_status, 0) << result.err;
}

TEST(SensorFaults, AHeldSysfsSensorFollowsItsValuesAndADeviceThatGoesIsWaitedFor) {
    StubDesktop desktop;
    const test::Command can_run = in_network_namespace({{"/bin/true"}, {}});
    if (test::run_command(can_run).exit_status != 0) {
        GTEST_SKIP() << "needs network and mount namespaces and tun devices (root)";
    }
    // x is tavo0's owner (1000), which the tun driver renders without
    // asking whether the device still lives: once it goes the held file
    // fails with ENODEV alone. y is tavo1's mtu, which we may set.
    const fs::path device = desktop.root() / "sysfs-sensor";
    fs::create_directory(device);
    fs::create_symlink("/sys/class/net/tavo0/owner", device / "in_accel_x_raw");
    fs::create_symlink("/sys/class/net/tavo1/mtu", device / "in_accel_y_raw");
    fs::create_symlink("/sys/class/net/lo/addr_len", device / "in_accel_z_raw");
    test::Command command = desktop.command({"--sleep", "5", "--device", device.string()});
    RunningProcess daemon(in_network_namespace(command));
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 1; })) << daemon.err_so_far();
    EXPECT_EQ(desktop.rotations(), std::vector<std::string>{"left"});

    // The kernel renders each value anew on every read of the open file.
    ip_in(daemon.pid(), {"link", "set", "tavo1", "mtu", "1500"});
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 2; })) << daemon.err_so_far();
    EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "inverted"}));

    // The device goes: its held file fails with ENODEV, and the folder (not
    // under /sys, so without udev) is looked at every 2 s until it is whole.
    ip_in(daemon.pid(), {"tuntap", "del", "tavo0", "mode", "tun"});
    const std::string gone = "tavo: the accelerometer " + device.string() + " is gone; waiting for it\n";
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far() == gone; })) << daemon.err_so_far();
    ip_in(daemon.pid(), {"tuntap", "add", "tavo0", "mode", "tun", "user", "3000"});
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 3; })) << daemon.err_so_far();
    EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "inverted", "left"}));
    EXPECT_EQ(daemon.err_so_far(), gone + "tavo: the accelerometer " + device.string() + " is back\n");
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().signal, SIGTERM);
}

TEST(UnexpectedFailures, AnAllocationRefusedUnderUlimitEndsWithTheFatalStatusAndAMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#else
    // An xrandr that lists without end: the daemon's copy of its output
    // outgrows a 256 MiB address space.
    StubDesktop desktop;
    desktop.script("xrandr", "head -c 1000000000 /dev/zero\n");
    test::Command command = desktop.command({"--oneshot"});
    command.argv.insert(command.argv.begin(), {"/usr/bin/prlimit", "--as=268435456", "--"});
    const ProcessResult result = test::run_command(command);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.err, "Unexpected failure: std::bad_alloc\n");
#endif
}

} // namespace
} // namespace tavo
