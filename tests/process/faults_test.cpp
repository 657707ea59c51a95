// Faults and bad input, each met by the built daemon as a user would meet it:
// a sensor that breaks or lies, a device pattern that cannot be used, peers
// that misbehave, hooks that do odd things. Each case pins the exact outcome:
// the exit status and line on standard error, or the rotation that follows.
#include "stub_desktop.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::Command;
using test::ProcessResult;
using test::RunningProcess;
using test::StubX11Desktop;
using test::wait_until;

std::string fatal_read(const fs::path& file, const std::string& cause) {
    return "Failed to read accelerometer file " + file.string() + ": " + cause + "\n";
}

// --- the sensor -----------------------------------------------------------

TEST(SensorFaults, AFileThatBreaksWhileRunningEndsTheDaemonNamingFileAndCause) {
    const struct {
        const char* name;
        char axis;
        std::function<void(const fs::path&)> breaks;
        const char* cause;
    } cases[] = {
        {"removed", 'y', [](const fs::path& file) { fs::remove(file); }, "No such file or directory"},
        {"made unreadable", 'x', [](const fs::path& file) { fs::permissions(file, fs::perms::none); },
         "Permission denied"},
        {"replaced by a directory", 'z',
         [](const fs::path& file) {
             fs::remove(file);
             fs::create_directory(file);
         },
         "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubX11Desktop desktop;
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
    const std::string megabyte(1 << 20, '9');
    // With y at 1000, x read as 0 turns the screen upside down, while NaN or
    // an infinity in x fits no row and keeps "normal".
    const struct {
        const char* name;
        std::string x_content;
        int y;
        const char* rotation; // nullptr: none
        const char* cause;    // non-null: the fatal read error instead
    } cases[] = {
        {"a megabyte of digits", megabyte + "\n", 1000, nullptr, nullptr},
        {"a megabyte of zeros, then the number", std::string(1 << 20, '0') + "1000\n", 0, "left", nullptr},
        {"NUL bytes", std::string(3, '\0') + "\n", 1000, "inverted", nullptr},
        {"control bytes", "\x01\x02\x7f\n", 1000, "inverted", nullptr},
        {"nan", "nan\n", 1000, nullptr, nullptr},
        {"inf", "inf\n", 1000, nullptr, nullptr},
        {"1e40 overflows to infinity", "1e40\n", 1000, nullptr, nullptr},
        {"-0", "-0\n", 1000, "inverted", nullptr},
        {"binary that is not UTF-8", std::string("\x7f" "ELF\x02\x01\x01\x00\xff\xfe", 10), 1000, nullptr,
         "stream did not contain valid UTF-8"},
        {"Latin-1 text", "\xe9\n", 1000, nullptr, "stream did not contain valid UTF-8"},
        {"a UTF-16 surrogate", "\xed\xa0\x80\n", 1000, nullptr, "stream did not contain valid UTF-8"},
        {"invalid UTF-8 beyond the first page", megabyte + "\xff", 1000, nullptr,
         "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubX11Desktop desktop;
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
        EXPECT_EQ(desktop.rotations(),
                  c.rotation ? std::vector<std::string>{c.rotation} : std::vector<std::string>{});
    }
}

TEST(SensorFaults, UnusableDevicePatternsEndTheDaemonAtStartUp) {
    StubX11Desktop desktop;
    const std::string unclosed = (desktop.root() / "sys/iio:device[0").string();
    ProcessResult result = test::run_command(desktop.command({"--oneshot", "--device", unclosed}));
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.err, "Invalid accelerometer device pattern " + unclosed +
                              "/in_accel_*_raw: unclosed '[' at position " +
                              std::to_string(unclosed.find('[')) + "\n");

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

// --- xrandr ---------------------------------------------------------------

/// 100,000 lines as a machine with many outputs and modes lists them.
std::string long_listing(const std::string& last_line) {
    std::string listing = "Screen 0: minimum 320 x 200, current 1920 x 1080, maximum 16384 x 16384\n";
    for (int i = 0; i < 99'998; ++i) {
        listing += i % 10 == 0 ? test::xrandr_panel_line("DP-" + std::to_string(i), "inverted ") + "\n"
                               : "   1920x1080     60.01*+  59.97    59.96    59.93\n";
    }
    return listing + last_line + "\n";
}

TEST(XrandrFaults, AHundredThousandLineListingIsReadToTheEnd) {
    StubX11Desktop desktop;
    desktop.set_listing(long_listing(test::xrandr_panel_line("eDP-1", "left ")));
    ProcessResult result = test::run_command(desktop.command({"--oneshot"}));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // The display was read as left, the sensor says upright.
    EXPECT_EQ(desktop.rotations(), std::vector<std::string>{"normal"});

    desktop.set_listing(long_listing("eDP-1 disconnected (normal left inverted right x axis y axis)"));
    result = test::run_command(desktop.command({"--oneshot"}));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: \"Unable to determine rotation state: display eDP-1 not found in xrandr output\"\n");
}

// --- hooks ----------------------------------------------------------------

/// Runs the daemon with `hooks` as its after-hooks through two rotations (left,
/// then upright again), the second proving it survived the first; a last
/// hook of our own marks the end of each rotation.
ProcessResult rotate_twice_with_hooks(const StubX11Desktop& desktop, const std::string& hooks,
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
    StubX11Desktop desktop;
    const fs::path mark = desktop.root() / "after-close";
    const ProcessResult result =
        rotate_twice_with_hooks(desktop, "exec 1>&- 2>&-; echo lost; echo $? >> '" + mark.string() + "'");
    EXPECT_EQ(result.signal, SIGKILL); // it ran on until killed
    EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "normal"}));
    // echo failed in the hook (status 1) twice; the daemon's own stdout is fine.
    EXPECT_EQ(test::read_file(mark), "1\n1\n");
}

TEST(HookFaults, AHookThatIgnoresSigpipeAndSendsItToTheDaemonDoesNotEndIt) {
    StubX11Desktop desktop;
    const fs::path mark = desktop.root() / "sigpipe";
    // The hook ignores SIGPIPE, so its write into a pipe without reader fails
    // with EPIPE instead of killing it; then it sends SIGPIPE to the daemon,
    // which ignores it.
    const std::string hook = "trap '' PIPE; { sleep 0.1; echo x; echo $? >> '" + mark.string() +
                             "'; } | (exit 0); kill -PIPE $PPID";
    const ProcessResult result = rotate_twice_with_hooks(desktop, hook);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "normal"}));
    EXPECT_EQ(test::read_file(mark), "1\n1\n");
}

TEST(HookFaults, AHookThatLeavesABackgroundChildIsNotWaitedForAndGetsNoDescriptor) {
    StubX11Desktop desktop;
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

} // namespace
} // namespace tavo
