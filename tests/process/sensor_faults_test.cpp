// The sensor as the built daemon meets it: axis files that never end or
// never answer, device folders with odd names or missing axes, and a real
// sysfs sensor, whose files stay open from start-up.
#include "stub_desktop.hpp"

#include <gtest/gtest.h>

#include <csignal>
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
using test::StubX11Desktop;
using test::wait_until;

std::string fatal_read(const fs::path& file, const std::string& cause) {
    return "Failed to read accelerometer file " + file.string() + ": " + cause + "\n";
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
        StubX11Desktop desktop;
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
        StubX11Desktop desktop;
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
        StubX11Desktop desktop;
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
        StubX11Desktop desktop;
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
        StubX11Desktop desktop;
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

long read_calls(int pid) {
    std::istringstream io(test::read_file("/proc/" + std::to_string(pid) + "/io"));
    std::string key;
    long value = 0;
    while (io >> key >> value) {
        if (key == "syscr:") {
            return value;
        }
    }
    return -1;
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
        StubX11Desktop desktop;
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
        const long reads = read_calls(daemon.pid());
        ASSERT_TRUE(wait_until([&] { return read_calls(daemon.pid()) > reads + 30; }));
        EXPECT_EQ(descriptors_below(daemon.pid(), attributes), held);
        daemon.send_signal(SIGTERM);
        EXPECT_EQ(daemon.wait().signal, SIGTERM);
    }
    // Regular files are opened anew each pass: none stays open.
    StubX11Desktop desktop;
    RunningProcess daemon(desktop.command({"--sleep", "5"}));
    const long reads = read_calls(daemon.pid());
    ASSERT_TRUE(wait_until([&] { return read_calls(daemon.pid()) > reads + 30; }));
    EXPECT_TRUE(descriptors_below(daemon.pid(), desktop.sensor().device_dir()).empty());
}

TEST(UnexpectedFailures, AnAllocationRefusedUnderUlimitEndsWithTheFatalStatusAndAMessage) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#else
    // An xrandr that lists without end: the daemon's copy of its output
    // outgrows a 256 MiB address space.
    StubX11Desktop desktop;
    test::write_script(desktop.root() / "bin", "xrandr", "head -c 1000000000 /dev/zero\n");
    test::Command command = desktop.command({"--oneshot"});
    command.argv.insert(command.argv.begin(), {"/usr/bin/prlimit", "--as=268435456", "--"});
    const ProcessResult result = test::run_command(command);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.err, "Unexpected failure: std::bad_alloc\n");
#endif
}

} // namespace
} // namespace tavo
