// SPDX-License-Identifier: MIT
// An accelerometer that goes and comes back while the daemon runs, without
// udev: a fake sysfs folder removed and made again (the --device pattern is
// looked at every 2 s while it is missing), a real sysfs attribute that
// vanishes under its held descriptor, and reads that fail with EBUSY or
// take long (strace's fault injection). On the test compositor named sway,
// with the recording swaymsg, so that the keyboards show.
#include "compositor_requests.hpp"
#include "stub_desktop.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <signal.h>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::Pidof;
using test::ProcessResult;
using test::requests_containing;
using test::RunningProcess;
using test::set_transform_request;
using test::StubDesktop;
using test::wait_until;

/// The keyboard words swaymsg received, in order ("enabled", "disabled").
std::vector<std::string> keyboard_words(const StubDesktop& scene) {
    std::vector<std::string> words;
    for (const std::string& command : test::keyboard_commands(scene)) {
        words.push_back(command.substr(command.rfind(' ') + 1));
    }
    return words;
}

std::vector<std::string> transforms(const test::TestCompositor& compositor) {
    return requests_containing(compositor, set_transform_request);
}

std::string gone_line(const fs::path& folder) {
    return "tavo: the accelerometer " + folder.string() + " is gone; waiting for it\n";
}
std::string back_line(const fs::path& folder) {
    return "tavo: the accelerometer " + folder.string() + " is back\n";
}

class SensorGaps : public ::testing::Test {
protected:
    [[nodiscard]] ProcessResult tavoctl(const std::vector<std::string>& args) const {
        test::Command command{{TAVOCTL_BINARY}, {"XDG_RUNTIME_DIR=" + scene_.runtime_dir().string()}, 20s};
        command.argv.insert(command.argv.end(), args.begin(), args.end());
        return test::run_command(command);
    }

    StubDesktop scene_{Pidof::sway};
    const test::ProcessName compositor_is_sway_{"sway"};
    const test::TestCompositor compositor_{test::one_head(), scene_.wayland_socket()};
};

TEST_F(SensorGaps, AFolderThatGoesIsWaitedForWithTheKeyboardsOnAndReadAgainWhenItIsBack) {
    const fs::path first = scene_.sensor().device_dir();
    scene_.sensor().left();
    RunningProcess daemon(scene_.wayland_command({"--disable-keyboard"}));
    ASSERT_TRUE(wait_until([&] { return keyboard_words(scene_).size() == 1; })) << daemon.err_so_far();
    EXPECT_EQ(keyboard_words(scene_), std::vector<std::string>{"disabled"});

    fs::remove_all(first);
    ASSERT_TRUE(wait_until([&] { return keyboard_words(scene_).size() == 2; })) << daemon.err_so_far();
    EXPECT_EQ(daemon.err_so_far(), gone_line(first));
    // No posture is known: the keyboards are on, the screen stays as it was.
    EXPECT_EQ(keyboard_words(scene_), (std::vector<std::string>{"disabled", "enabled"}));
    EXPECT_EQ(transforms(compositor_), std::vector<std::string>{set_transform_request + "1"});
    const ProcessResult status = tavoctl({"status"});
    EXPECT_EQ(status.out,
              "eDP-1: left (270), unlocked, sway, pid " + std::to_string(daemon.pid()) + ", accelerometer gone\n");
    EXPECT_NE(tavoctl({"status", "--json"}).out.find(R"("sensor_missing":true)"), std::string::npos);

    // It comes back as another device, upside down now: a pass at once.
    const test::FakeSensor again(first.parent_path(), 1);
    again.inverted();
    ASSERT_TRUE(wait_until([&] { return transforms(compositor_).size() == 2; })) << daemon.err_so_far();
    EXPECT_EQ(transforms(compositor_).back(), set_transform_request + "2");
    EXPECT_EQ(daemon.err_so_far(), gone_line(first) + back_line(again.device_dir()));
    ASSERT_TRUE(wait_until([&] { return keyboard_words(scene_).size() == 3; }));
    EXPECT_EQ(keyboard_words(scene_).back(), "disabled");
    EXPECT_NE(tavoctl({"status", "--json"}).out.find(R"("sensor_missing":false)"), std::string::npos);

    // And it is read from there on.
    again.normal();
    ASSERT_TRUE(wait_until([&] { return transforms(compositor_).size() == 3; })) << daemon.err_so_far();
    EXPECT_EQ(transforms(compositor_).back(), set_transform_request + "0");
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().signal, SIGTERM);
}

TEST_F(SensorGaps, ALockHoldsAcrossTheGapAndTheKeyboardsFollowTheLockedScreenWhenTheSensorIsBack) {
    const fs::path folder = scene_.sensor().device_dir();
    RunningProcess daemon(scene_.command({"--sleep", "5", "--disable-keyboard"},
                                         {scene_.wayland_display(), "XDG_STATE_HOME=" + scene_.root().string()}));
    ASSERT_TRUE(wait_until([&] { return tavoctl({"status"}).exit_status == 0; })) << daemon.err_so_far();
    const ProcessResult locked = tavoctl({"lock", "right"});
    ASSERT_EQ(locked.exit_status, 0) << locked.err << daemon.err_so_far();
    ASSERT_EQ(keyboard_words(scene_), std::vector<std::string>{"disabled"});

    // Held by the lock, nothing reads the sensor while it goes and comes
    // back as another device: the failed read at the unlock finds it at
    // once, and turns.
    fs::remove_all(folder);
    const test::FakeSensor again(folder.parent_path(), 1);
    again.left();
    EXPECT_EQ(tavoctl({"unlock"}).exit_status, 0);
    ASSERT_TRUE(wait_until([&] { return transforms(compositor_).size() == 2; })) << daemon.err_so_far();
    EXPECT_EQ(transforms(compositor_).back(), set_transform_request + "1");
    EXPECT_EQ(daemon.err_so_far(), gone_line(folder) + back_line(again.device_dir()));

    // Locked while it is away: still locked when it is back, the screen
    // where it was locked, the keyboards off again for it.
    ASSERT_EQ(tavoctl({"lock"}).exit_status, 0);
    fs::remove_all(again.device_dir());
    ASSERT_EQ(tavoctl({"unlock"}).exit_status, 0);
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far().ends_with(gone_line(again.device_dir())); }))
        << daemon.err_so_far();
    // The line comes before the keyboards are given back: wait for them.
    ASSERT_TRUE(wait_until([&] { return keyboard_words(scene_).back() == "enabled"; })) << daemon.err_so_far();
    ASSERT_EQ(tavoctl({"lock"}).exit_status, 0);
    const std::size_t words = keyboard_words(scene_).size();
    fs::create_directory(folder);
    scene_.sensor().inverted();
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far().ends_with(back_line(folder)); })) << daemon.err_so_far();
    ASSERT_TRUE(wait_until([&] { return keyboard_words(scene_).size() == words + 1; }));
    EXPECT_EQ(keyboard_words(scene_).back(), "disabled");
    EXPECT_EQ(transforms(compositor_).size(), 2U);
    EXPECT_EQ(tavoctl({"status"}).out, "eDP-1: left (270), locked, sway, pid " + std::to_string(daemon.pid()) + "\n");
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().signal, SIGTERM);
}

TEST_F(SensorGaps, KeyboardsThatFollowTheModeAreOffAgainInTabletModeWhenTheSensorIsBack) {
    const fs::path folder = scene_.sensor().device_dir();
    RunningProcess daemon(
        scene_.command({"--sleep", "5", "--disable-keyboard", "--tablet-mode-only", "--tablet-mode-source", "manual"},
                       {scene_.wayland_display(), "XDG_STATE_HOME=" + scene_.root().string()}));
    ASSERT_TRUE(wait_until([&] { return tavoctl({"status"}).exit_status == 0; })) << daemon.err_so_far();
    ASSERT_EQ(tavoctl({"tablet", "on"}).exit_status, 0) << daemon.err_so_far();
    const auto last_word = [&] {
        const auto words = keyboard_words(scene_);
        return words.empty() ? std::string() : words.back();
    };
    ASSERT_TRUE(wait_until([&] { return last_word() == "disabled"; })) << daemon.err_so_far();

    // The screen upright all along: the keyboards are off for the mode, not
    // for a turn, and the mode is still a tablet's once the sensor is back.
    fs::remove_all(folder);
    ASSERT_TRUE(wait_until([&] { return last_word() == "enabled"; })) << daemon.err_so_far();
    fs::create_directory(folder);
    scene_.sensor().normal();
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far().ends_with(back_line(folder)); })) << daemon.err_so_far();
    EXPECT_TRUE(wait_until([&] { return last_word() == "disabled"; })) << daemon.err_so_far();
    EXPECT_EQ(transforms(compositor_).size(), 0U);
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().signal, SIGTERM);
}

TEST(SensorGapsNamed, AFolderNamedAloneIsReadAgainWhereverItSits) {
    // Named alone with --device, a base sensor is what the user asked to
    // read: at start-up, and so once it is back.
    StubDesktop desktop;
    const fs::path folder = desktop.sensor().device_dir();
    test::write_file(folder / "label", "accel-base\n");
    desktop.sensor().left();
    RunningProcess daemon(desktop.command({"--sleep", "5", "--device", folder.string()}));
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 1; })) << daemon.err_so_far();
    fs::remove_all(folder);
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far() == gone_line(folder); })) << daemon.err_so_far();
    fs::create_directory(folder);
    test::write_file(folder / "label", "accel-base\n");
    desktop.sensor().inverted();
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 2; })) << daemon.err_so_far();
    EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "inverted"}));
    EXPECT_EQ(daemon.err_so_far(), gone_line(folder) + back_line(folder));
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().signal, SIGTERM);
}

/// `command` under strace, which makes the reads of `file` that `inject`
/// selects fail or wait ("error=EBUSY:when=3..8", "delay_enter=300000").
test::Command with_read_faults(test::Command command, const fs::path& file, const std::string& inject) {
    command.argv.insert(command.argv.begin(), {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-P", file.string(), "-e",
                                               "trace=read", "-e", "inject=read:" + inject, "--"});
    return command;
}

/// Ends the daemon that runs under strace (its one child) with SIGTERM.
void stop_traced(RunningProcess& strace) {
    const std::vector<int> children = test::children_of(strace.pid());
    ASSERT_EQ(children.size(), 1U);
    ASSERT_EQ(::kill(children[0], SIGTERM), 0);
    (void)strace.wait();
}

TEST(SensorReadFaults, ADaemonUnderStraceEndsWithItWhenATestGivesUp) {
    // A failed assertion leaves the RunningProcess to its destructor: the
    // daemon must not run on, detached, polling every 5 ms.
    StubDesktop desktop;
    int daemon_pid = 0;
    {
        RunningProcess strace(
            with_read_faults(desktop.command({"--sleep", "5"}), desktop.axis_file('x'), "error=EBUSY:when=1000"));
        // strace forks a child of its own first, to learn what the kernel
        // can trace: the daemon is the child that runs tavo.
        ASSERT_TRUE(wait_until([&] {
            const std::vector<int> children = test::children_of(strace.pid());
            if (children.size() != 1 || test::read_file("/proc/" + std::to_string(children[0]) + "/comm") != "tavo\n") {
                return false;
            }
            daemon_pid = children[0];
            return true;
        }));
        ASSERT_TRUE(wait_until([&] { return test::read_calls(daemon_pid) > 0; }));
    }
    EXPECT_TRUE(wait_until([&] { return test::state_of(daemon_pid) == '?' || test::state_of(daemon_pid) == 'Z'; }));
}

TEST(SensorReadFaults, ABusySensorSkipsPassesWithOneLineAndIsReadAgainOnceFree) {
    StubDesktop desktop;
    desktop.sensor().left();
    // Each pass reads the x file twice (the value, then its end): passes 2
    // to 11 meet EBUSY, as a sensor does while another program holds its
    // buffer.
    RunningProcess daemon(
        with_read_faults(desktop.command({"--sleep", "5"}), desktop.axis_file('x'), "error=EBUSY:when=3..22"));
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 1; })) << daemon.err_so_far();
    const std::string busy = "tavo: the accelerometer " + desktop.sensor().device_dir().string() +
                             " is busy: another program holds its buffer (Failed to read accelerometer file " +
                             desktop.axis_file('x').string() +
                             ": Device or resource busy); passes skip it until it can be read\n";
    desktop.sensor().inverted();
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 2; })) << daemon.err_so_far();
    EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "inverted"}));
    // Ten busy passes, one line; the run goes on.
    EXPECT_EQ(daemon.err_so_far(), busy);
    stop_traced(daemon);
}

TEST(SensorReadFaults, AFolderThatIsThereButStillFailsIsNotBack) {
    // A driver that fails its reads for a while after resume, its folder
    // there all along: it is not back until a read works, and nothing more
    // is said meanwhile. Each good read of x is two reads (the value, then
    // its end).
    struct Case {
        const char* name;
        std::string inject;
    };
    const Case cases[] = {
        // The 2nd to 4th reads fail: the pass, the look at once, and the
        // look 2 s later.
        {"every read", "error=EIO:when=3..5"},
        // Every third read fails: each look reads x whole, and the pass after
        // it fails, four times over (a bus that fails now and then).
        {"the pass after each look", "error=EIO:when=3..12+3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StubDesktop desktop;
        desktop.sensor().left();
        RunningProcess daemon(with_read_faults(desktop.command({"--sleep", "5"}), desktop.axis_file('x'), c.inject));
        const fs::path folder = desktop.sensor().device_dir();
        ASSERT_TRUE(wait_until([&] { return daemon.err_so_far() == gone_line(folder); })) << daemon.err_so_far();
        desktop.sensor().inverted();
        ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 2; }, 20s)) << daemon.err_so_far();
        EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "inverted"}));
        EXPECT_EQ(daemon.err_so_far(), gone_line(folder) + back_line(folder));
        stop_traced(daemon);
    }
}

TEST(SensorReadFaults, AFolderFoundAgainBusyIsBack) {
    // Gone, and busy at the first read of its return: there, and read again.
    StubDesktop desktop;
    desktop.sensor().left();
    const fs::path folder = desktop.sensor().device_dir();
    // No pass but the first and the ones asked for: the reads are counted.
    RunningProcess daemon(
        with_read_faults(desktop.command({"--sleep", "60000"}), desktop.axis_file('x'), "error=EBUSY:when=3"));
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 1; })) << daemon.err_so_far();
    fs::remove_all(folder);
    // The pass an unlock runs finds it gone.
    const test::Command unlock{{TAVOCTL_BINARY, "unlock"}, {"XDG_RUNTIME_DIR=" + desktop.runtime_dir().string()}, 20s};
    ASSERT_EQ(test::run_command(unlock).exit_status, 0) << daemon.err_so_far();
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far() == gone_line(folder); })) << daemon.err_so_far();
    fs::create_directory(folder);
    desktop.sensor().inverted();
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 2; })) << daemon.err_so_far();
    EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"left", "inverted"}));
    EXPECT_EQ(daemon.err_so_far(), gone_line(folder) + back_line(folder));
    stop_traced(daemon);
}

TEST(SensorReadFaults, APairThatIsBusyOrStillFailsKeepsTheModeSaidOnceAndIsReadAgain) {
    // The pair's sensors are the drivers that answer EBUSY while another
    // program holds a buffer (bmc150 on two-accelerometer convertibles), or
    // fail for a while after resume with their folders there all along.
    // Each reading of the base reads x twice (the value, then its end).
    const std::string pair = "tavo: the display and base accelerometer pair ";
    const struct {
        const char* name;
        std::string inject;
        std::string opening; ///< said before the base's x file
        std::string said;    ///< and after it, up to the last line feed
    } cases[] = {
        // Readings 2 to 11.
        {"busy", "error=EBUSY:when=3..22", "is busy: another program holds its buffer (",
         ": Device or resource busy); the last known mode stays until it can be read"},
        // Reading 3, and the look 2 s later: not back until it reads.
        {"gone, and still failing where it is found again", "error=EIO:when=5..6", "is gone (",
         ": Input/output error); the last known mode stays until it is back\n" + pair + "is back"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubDesktop desktop;
        desktop.set_listing(test::xrandr_listing("left "));
        const test::FakeSensor lid(desktop.sensor().device_dir().parent_path(), 1);
        test::write_file(lid.device_dir() / "label", "accel-display\n");
        test::write_file(desktop.sensor().device_dir() / "label", "accel-base\n");
        desktop.sensor().tilt(0, 0, -1000); // the base flat on a table
        lid.tilt(0, -1000, 0);              // the lid upright: 90 degrees
        const fs::path base_x = desktop.axis_file('x');
        RunningProcess daemon(with_read_faults(
            desktop.command({"--sleep", "5", "--tablet-mode-only", "--tablet-mode-source", "pair", "--device",
                             (desktop.sensor().device_dir().parent_path() / "iio:device*").string()}),
            base_x, c.inject));
        ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 1; })) << daemon.err_so_far();
        lid.tilt(0, 940, 342); // a tent, 250 degrees: a tablet, upside down
        ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 2; }, 20s)) << daemon.err_so_far();
        EXPECT_EQ(desktop.rotations(), (std::vector<std::string>{"normal", "inverted"}));
        EXPECT_EQ(daemon.err_so_far(),
                  pair + c.opening + "Failed to read accelerometer file " + base_x.string() + c.said + "\n");
        stop_traced(daemon);
    }
}

TEST(SensorReadFaults, ASlowReadIsSaidOnceWithTheRemedy) {
    StubDesktop desktop;
    // Every read of x from the third on waits 150 ms, as a sensor at a low
    // sampling frequency sleeps in each read.
    RunningProcess daemon(
        with_read_faults(desktop.command({"--sleep", "5"}), desktop.axis_file('x'), "delay_enter=150000:when=3+"));
    const std::string start = "tavo: reading the accelerometer " + desktop.sensor().device_dir().string() + " took ";
    const std::string end = " ms; its sampling frequency is low: a udev rule that raises in_accel_sampling_frequency "
                            "makes each read quick (see SLOW SENSORS in tavo(1))\n";
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far().ends_with(end); })) << daemon.err_so_far();
    // Several slow passes later, still the one line; the reading still turns.
    desktop.sensor().right();
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 1; }, 20s)) << daemon.err_so_far();
    const std::string err = daemon.err_so_far();
    EXPECT_TRUE(err.starts_with(start) && err.ends_with(end) && err.find('\n') == err.size() - 1) << err;
    stop_traced(daemon);
}

} // namespace
} // namespace tavo
