// Faults and bad input, each met by the built daemon as a user would meet it:
// a sensor that breaks or lies, a device pattern that cannot be used, peers
// that misbehave, hooks that do odd things. Each case pins the exact outcome:
// the exit status and line on standard error, or the rotation that follows.
#include "stub_desktop.hpp"
#include "test_compositor.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <sys/syscall.h>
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
             // Swapped in one step, so no pass can find the file missing.
             const fs::path directory = file.string() + ".directory";
             fs::create_directory(directory);
             ASSERT_EQ(::renameat2(AT_FDCWD, directory.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE), 0);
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
        EXPECT_EQ(desktop.rotations(), c.rotation ? std::vector<std::string>{c.rotation} : std::vector<std::string>{});
    }
}

TEST(SensorFaults, AnUnlistableDeviceFolderIsReportedAndTheSearchGoesOn) {
    // root lists any folder, so the daemon runs as nobody here.
    StubX11Desktop desktop;
    const test::FakeSensor locked(desktop.root() / "sys", 1);
    const test::FakeSensor last(desktop.root() / "sys", 2);
    ASSERT_EQ(::chmod(locked.device_dir().c_str(), 0311), 0);
    const ProcessResult result = test::run_command(desktop.command_as_nobody({"--oneshot"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "Unable to read directory " + locked.device_dir().string() + ": Permission denied\n");
}

TEST(SensorFaults, UnusableDevicePatternsEndTheDaemonAtStartUp) {
    StubX11Desktop desktop;
    const std::string unclosed = (desktop.root() / "sys/iio:device[0").string();
    ProcessResult result = test::run_command(desktop.command({"--oneshot", "--device", unclosed}));
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.err, "Invalid accelerometer device pattern " + unclosed +
                              "/in_accel_*_raw: unclosed '[' at position " + std::to_string(unclosed.find('[')) + "\n");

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
    const std::string hook =
        "trap '' PIPE; { sleep 0.1; echo x; echo $? >> '" + mark.string() + "'; } | (exit 0); kill -PIPE $PPID";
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

// --- Wayland and sway -----------------------------------------------------

/// A Wayland desktop: a fake sensor, a pidof stub that answers for sway only
/// when asked to, a recording swaymsg, and the compositor's socket path.
class WaylandScene {
public:
    explicit WaylandScene(bool sway = false) : sensor_(dir_ / "sys") {
        fs::create_directories(bin_);
        test::write_script(bin_, "pidof", sway ? "[[ $1 == sway ]] && echo 4242\nexit 0\n" : "exit 1\n");
        set_swaymsg_listing(R"([{"identifier": "0:0:virtual_keyboard", "type": "keyboard"}])");
    }
    void set_swaymsg_listing(const std::string& listing) const {
        test::write_recording_stub(bin_, "swaymsg", log_, listing);
    }
    /// swaymsg runs `body` for the listing and records keyboard commands.
    void set_swaymsg_script(const std::string& body) const {
        test::write_script(bin_, "swaymsg",
                           "if [[ $1 == -t ]]; then\n" + body + "\nfi\nprintf '%s\\0' swaymsg \"$@\" >> '" +
                               log_.string() + "'; printf '\\036' >> '" + log_.string() + "'\n");
    }
    [[nodiscard]] Command command(std::vector<std::string> args) const {
        args.insert(args.begin(), {TAVO_BINARY, "--device", sensor_.pattern(), "--sleep", "5"});
        return Command{args, {test::path_with(bin_), "WAYLAND_DISPLAY=" + socket().string()}};
    }
    /// The keyboard commands swaymsg received, as "<identifier> <word>".
    [[nodiscard]] std::vector<std::string> keyboard_commands() const {
        std::vector<std::string> commands;
        if (fs::exists(log_)) {
            for (const auto& call : test::read_invocations(log_)) {
                if (call.size() == 5 && call[1] == "input") {
                    commands.push_back(call[2] + " " + call[4]);
                }
            }
        }
        return commands;
    }
    [[nodiscard]] fs::path socket() const { return dir_ / "wayland-faults"; }
    [[nodiscard]] const test::FakeSensor& sensor() const { return sensor_; }
    [[nodiscard]] const fs::path& root() const { return dir_.path(); }

private:
    test::TempDir dir_;
    fs::path bin_ = dir_ / "bin";
    fs::path log_ = dir_ / "swaymsg.log";
    test::FakeSensor sensor_;
};

test::CompositorSetup one_head(std::int32_t transform = 0) {
    test::CompositorSetup setup;
    setup.heads.push_back({"eDP-1", true, transform});
    return setup;
}

std::vector<std::string> requests_containing(const test::TestCompositor& compositor, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& line : compositor.requests()) {
        if (line.find(part) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

const std::string set_transform = "zwlr_output_configuration_head_v1.set_transform ";

/// A running daemon turns the screen left once; then `fault` happens and the
/// sensor asks for normal again, whose roundtrip meets the fault. Returns
/// how the daemon ended.
ProcessResult fault_between_rotations(const WaylandScene& scene, test::TestCompositor& compositor,
                                      const std::function<void()>& fault) {
    RunningProcess daemon(scene.command({}));
    scene.sensor().left();
    EXPECT_TRUE(wait_until([&] { return requests_containing(compositor, set_transform).size() == 1; }));
    fault();
    scene.sensor().normal();
    return daemon.wait();
}

TEST(CompositorFaults, ATransformOutsideTheEnumerationEndsTheDaemon) {
    const std::string fatal =
        "Compositor reported an invalid display transform: value 99 is not in the wl_output.transform "
        "enumeration (0 to 7)\n";
    {
        SCOPED_TRACE("announced at start-up");
        const WaylandScene scene;
        const test::TestCompositor compositor(one_head(99), scene.socket());
        const ProcessResult result = test::run_command(scene.command({"--oneshot"}));
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err, fatal);
    }
    {
        SCOPED_TRACE("reported while running");
        const WaylandScene scene;
        test::TestCompositor compositor(one_head(), scene.socket());
        const ProcessResult result =
            fault_between_rotations(scene, compositor, [&] { compositor.set_transform("eDP-1", 99); });
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err, fatal);
        EXPECT_EQ(requests_containing(compositor, set_transform), std::vector<std::string>{set_transform + "1"});
    }
}

TEST(CompositorFaults, LongHeadNames) {
    // 4,000 bytes still fit one Wayland message, as the display or beside it.
    const std::string long_name(4'000, 'H');
    for (const bool target_it : {false, true}) {
        SCOPED_TRACE(target_it ? "as the display" : "beside the display");
        const WaylandScene scene;
        test::CompositorSetup setup = one_head();
        setup.heads.push_back({long_name, true, 0});
        test::TestCompositor compositor(setup, scene.socket());
        std::vector<std::string> args{"--oneshot"};
        if (target_it) {
            args.insert(args.end(), {"--display", long_name});
        }
        scene.sensor().left();
        const ProcessResult result = test::run_command(scene.command(args));
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // The target comes first and takes the transform; the other head is
        // named as it stands.
        const auto enabled = requests_containing(compositor, "enable_head");
        ASSERT_EQ(enabled.size(), 2U);
        EXPECT_EQ(enabled.front(),
                  "zwlr_output_configuration_v1.enable_head " + (target_it ? long_name : std::string("eDP-1")));
        EXPECT_EQ(requests_containing(compositor, set_transform), std::vector<std::string>{set_transform + "1"});
    }
    // 10,000 bytes do not: libwayland's messages end at 4,096 bytes, so the
    // compositor cannot send the name and drops the connection instead. The
    // daemon takes it as a compositor it cannot use.
    const WaylandScene scene;
    test::CompositorSetup setup = one_head();
    setup.heads.push_back({std::string(10'000, 'H'), true, 0});
    const test::TestCompositor compositor(setup, scene.socket());
    const ProcessResult result = test::run_command(scene.command({"--oneshot"}));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: \"Unable to find supported Xorg process or wayland compositor: Failed to "
                          "communicate with the wayland socket: Broken pipe.\"\n");
}

TEST(CompositorFaults, TwoManagersTheLaterAnnouncedIsUsed) {
    const WaylandScene scene;
    test::CompositorSetup setup = one_head();
    setup.managers = 2;
    test::TestCompositor compositor(setup, scene.socket());
    scene.sensor().inverted();
    const ProcessResult result = test::run_command(scene.command({"--oneshot"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(requests_containing(compositor, "create_configuration"),
              std::vector<std::string>{"zwlr_output_manager_v1#2.create_configuration 1"});
    EXPECT_EQ(requests_containing(compositor, set_transform), std::vector<std::string>{set_transform + "2"});
}

TEST(CompositorFaults, AProtocolErrorEndsTheDaemonOrRulesTheCompositorOut) {
    {
        SCOPED_TRACE("raised on bind: no usable compositor, and no X server either");
        const WaylandScene scene;
        test::CompositorSetup setup = one_head();
        setup.on_bind = test::OnBind::protocol_error;
        const test::TestCompositor compositor(setup, scene.socket());
        const ProcessResult result = test::run_command(scene.command({"--oneshot"}));
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err,
                  "Error: \"Unable to find supported Xorg process or wayland compositor: Failed to communicate with "
                  "the wayland socket: zwlr_output_manager_v1@4: error 0: test compositor refuses the manager.\"\n");
    }
    {
        SCOPED_TRACE("raised while running");
        const WaylandScene scene;
        test::TestCompositor compositor(one_head(), scene.socket());
        const ProcessResult result =
            fault_between_rotations(scene, compositor, [&] { compositor.send_protocol_error(); });
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err, "Failed to read display changes.: zwlr_output_manager_v1@4: error 0: test compositor "
                              "error\n");
    }
}

/// The test compositor as a program of its own, so that it can be stopped
/// and killed.
class CompositorProcess {
public:
    explicit CompositorProcess(const WaylandScene& scene)
        : log_(scene.root() / "compositor.log"),
          process_(Command{
              {TEST_COMPOSITOR_BINARY, "--socket", scene.socket().string(), "--log", log_.string(), "--head", "eDP-1"},
              {"PATH=/usr/bin:/bin"}}) {
        EXPECT_TRUE(wait_until([&] { return fs::exists(scene.socket()); }));
    }
    [[nodiscard]] std::size_t rotations() const {
        std::ifstream in(log_);
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) {
            count += line.rfind(set_transform, 0) == 0 ? 1 : 0;
        }
        return count;
    }
    void send_signal(int signal_number) const { process_.send_signal(signal_number); }
    /// Whether every thread of it has stopped (after SIGSTOP).
    [[nodiscard]] bool stopped() const {
        std::error_code ignored;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(process_.pid()) + "/task", ignored)) {
            const std::string stat = test::read_file(task.path() / "stat");
            const auto close = stat.rfind(')');
            if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'T') {
                return false;
            }
        }
        return true;
    }

private:
    fs::path log_;
    RunningProcess process_;
};

/// The state letter of /proc/<pid>/stat: 'S' sleeping, 'Z' ended, ...
char state_of(pid_t pid) {
    const std::string stat = test::read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

/// The system call `pid` is blocked in, from /proc/<pid>/syscall.
long blocked_in(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    in >> number;
    return number;
}

TEST(CompositorFaults, KilledBetweenRotationsEndsTheDaemonAtTheNextOne) {
    const WaylandScene scene;
    CompositorProcess compositor(scene);
    RunningProcess daemon(scene.command({}));
    scene.sensor().left();
    ASSERT_TRUE(wait_until([&] { return compositor.rotations() == 1; }));
    compositor.send_signal(SIGKILL);
    scene.sensor().normal();
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.exit_status, 101);
    // Which of the two the kernel reports depends on whether the compositor
    // died with bytes of ours unread.
    EXPECT_TRUE(result.err == "Failed to read display changes.: Broken pipe\n" ||
                result.err == "Failed to read display changes.: Connection reset by peer\n")
        << result.err;
}

TEST(CompositorFaults, KilledDuringARoundtripEndsTheDaemon) {
    const WaylandScene scene;
    CompositorProcess compositor(scene);
    RunningProcess daemon(scene.command({}));
    ASSERT_TRUE(wait_until([&] { return blocked_in(daemon.pid()) == SYS_ppoll; })); // the pause
    // Frozen, the compositor reads nothing: the rotation's roundtrip waits,
    // and its request is still unread when the compositor dies.
    compositor.send_signal(SIGSTOP);
    ASSERT_TRUE(wait_until([&] { return compositor.stopped(); }));
    scene.sensor().left();
    // libwayland's roundtrip waits in poll, the pause in ppoll.
    ASSERT_TRUE(wait_until([&] { return blocked_in(daemon.pid()) == SYS_poll; }))
        << "the daemon never waited for the compositor";
    compositor.send_signal(SIGKILL);
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.err, "Failed to read display changes.: Connection reset by peer\n");
    EXPECT_EQ(compositor.rotations(), 0U);
}

TEST(SwaymsgFaults, AListingThatHangsHoldsTheDaemonUntilSwaymsgIsKilled) {
    WaylandScene scene(true);
    scene.set_swaymsg_script("exec sleep 600");
    const test::TestCompositor compositor(one_head(), scene.socket());
    RunningProcess daemon(scene.command({"--disable-keyboard"}));
    scene.sensor().left();
    std::vector<int> children;
    ASSERT_TRUE(wait_until([&] {
        children = test::children_of(daemon.pid());
        return children.size() == 1 && test::read_file("/proc/" + std::to_string(children[0]) + "/comm") == "sleep\n";
    }));
    // The screen was turned first, and the daemon waits, as it must.
    EXPECT_EQ(requests_containing(compositor, set_transform), std::vector<std::string>{set_transform + "1"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(state_of(daemon.pid()), 'S') << "the daemon should sleep in the wait for swaymsg";
    ::kill(children[0], SIGKILL);
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.err.rfind("Unable to deserialize swaymsg JSON output: ", 0), 0U) << result.err;
    EXPECT_TRUE(scene.keyboard_commands().empty());
}

TEST(SwaymsgFaults, AMegabyteListingIsReadWhole) {
    const WaylandScene scene(true);
    std::string listing = "[";
    for (int i = 0; listing.size() < (1 << 20); ++i) {
        listing += R"({"identifier": "1:)" + std::to_string(i) +
                   R"(:Some Mouse", "name": "Some Mouse", "type": "pointer", "libinput": {"accel_speed": 0.0}},)";
        if (i == 3) {
            listing += R"({"identifier": "1:1:first", "type": "keyboard"},)";
        }
    }
    listing += R"({"identifier": "1:1:last", "type": "keyboard"}])";
    scene.set_swaymsg_listing(listing);
    const test::TestCompositor compositor(one_head(), scene.socket());
    scene.sensor().right();
    const ProcessResult result = test::run_command(scene.command({"--oneshot", "--disable-keyboard"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(scene.keyboard_commands(), (std::vector<std::string>{"\"1:1:first\" disabled", "\"1:1:last\" disabled"}));
}

TEST(SwaymsgFaults, BadListingsEndTheDaemonWithTheDeserializeFailure) {
    const struct {
        const char* name;
        std::string listing;
    } cases[] = {
        {"invalid UTF-8 in an identifier", "[{\"type\": \"keyboard\", \"identifier\": \"\xff\"}]"},
        {"invalid UTF-8 between values", "[{\"type\": \"keyboard\"}\xc0]"},
        // Found by fuzzing: a number beyond double range and a NUL byte
        // before trailing text.
        {"a number out of range", R"([{"type": "pointer", "accel": 1e400}])"},
        {"text after a NUL byte", std::string("[]\0 garbage", 11)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const WaylandScene scene(true);
        scene.set_swaymsg_listing(c.listing);
        const test::TestCompositor compositor(one_head(), scene.socket());
        scene.sensor().left();
        const ProcessResult result = test::run_command(scene.command({"--oneshot", "--disable-keyboard"}));
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err.rfind("Unable to deserialize swaymsg JSON output: ", 0), 0U) << result.err;
        EXPECT_TRUE(scene.keyboard_commands().empty());
    }
}

TEST(HookFaults, HooksOnWaylandGetNoDescriptorOfTheDaemon) {
    const WaylandScene scene;
    const test::TestCompositor compositor(one_head(), scene.socket());
    const fs::path fds = scene.root() / "fds";
    scene.sensor().left();
    const ProcessResult result =
        test::run_command(scene.command({"--oneshot", "-b", "ls /proc/$$/fd >> '" + fds.string() + "'", "-h",
                                         "ls /proc/$$/fd >> '" + fds.string() + "'"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(test::read_file(fds), "0\n1\n2\n0\n1\n2\n");
}

} // namespace
} // namespace tavo
