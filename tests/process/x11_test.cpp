// The daemon on an X11 desktop, as a user runs it: the built binary with a
// clean environment, a fake sensor tree, recording stubs for pidof, xrandr and
// xinput on PATH, and real bash for the hooks. Stubs and hooks write to one
// log, so the order of everything the daemon starts shows.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::FakeSensor;
using test::ProcessResult;
using Invocations = std::vector<std::vector<std::string>>;

const std::string rotations = "(normal left inverted right x axis y axis)";
const std::string touchscreen = "ELAN0732:00 04F3:22E1";
const std::string matrix_name = "Coordinate Transformation Matrix";

/// A listing as the X.Org server prints it: another output first, the laptop
/// panel with `rotation_word` ("left " or "" ...), its modes, one more output.
std::string listing(const std::string& rotation_word, const std::string& display = "eDP-1") {
    return "Screen 0: minimum 320 x 200, current 1920 x 1080, maximum 16384 x 16384\n"
           "eDP-10 connected 1920x1080+0+0 inverted " +
           rotations + " 309mm x 174mm\n" + display + " connected primary 1920x1080+0+0 " + rotation_word + rotations +
           " 309mm x 174mm\n"
           "   1920x1080     60.01*+  59.97    59.96    59.93\n"
           "DP-1.2 disconnected " +
           rotations + "\n";
}

std::vector<std::string> set_prop(const std::string& device, std::vector<std::string> matrix) {
    std::vector<std::string> argv{"xinput", "set-prop", device, matrix_name};
    argv.insert(argv.end(), matrix.begin(), matrix.end());
    return argv;
}

const std::vector<std::string> normal_matrix{"1", "0", "0", "0", "1", "0", "0", "0", "1"};
const std::vector<std::string> inverted_matrix{"-1", "0", "1", "0", "-1", "1", "0", "0", "1"};
const std::vector<std::string> right_matrix{"0", "1", "0", "-1", "0", "1", "0", "0", "1"};
const std::vector<std::string> left_matrix{"0", "-1", "1", "1", "0", "0", "0", "0", "1"};

const Invocations startup{{"pidof", "Xorg"}, {"xrandr"}};

Invocations with_startup(const Invocations& rest) {
    Invocations all = startup;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

class X11Daemon : public testing::Test {
protected:
    X11Daemon() {
        fs::create_directories(bin);
        stub("pidof", "4242\n");
        stub("xrandr", listing(""));
        stub("xinput");
    }

    void stub(const std::string& name, const std::string& output = "") const {
        test::write_recording_stub(bin, name, log, output);
    }
    /// A hook that logs its name and the two orientation variables.
    [[nodiscard]] std::string hook(const std::string& name) const {
        return "printf '%s\\0' " + name + " \"$ORIENTATION\" \"$PREV_ORIENTATION\" >> '" + log.string() +
               "'; printf '\\036' >> '" + log.string() + "'";
    }
    /// tavo with `args`, and the fake sensor unless `args` name a device.
    [[nodiscard]] test::Command command(std::vector<std::string> args) const {
        if (std::find(args.begin(), args.end(), "--device") == args.end()) {
            args.insert(args.begin(), {"--device", sensor.pattern()});
        }
        args.insert(args.begin(), TAVO_BINARY);
        return test::Command{args, environment};
    }
    /// PATH holds only the stubs' folder (and cat, which the stubs use), so
    /// no real program can stand in for a missing one.
    void only_stubs_on_path() {
        environment = {"PATH=" + bin.string()};
        fs::create_symlink("/usr/bin/cat", bin / "cat");
    }
    [[nodiscard]] ProcessResult run(std::vector<std::string> args) const {
        return test::run_command(command(std::move(args)));
    }
    [[nodiscard]] Invocations logged() const { return fs::exists(log) ? test::read_invocations(log) : Invocations{}; }
    void clear_log() const { fs::remove(log); }

    test::TempDir tmp;
    const fs::path bin = tmp / "bin";
    const fs::path log = tmp / "log";
    const FakeSensor sensor{tmp / "sys"};
    // ORIENTATION is set already to show that hooks get it replaced.
    std::vector<std::string> environment{test::path_with(bin), "ORIENTATION=stale", "TAVO_TEST_MARK=kept"};
};

void expect_success(const ProcessResult& result) {
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

TEST_F(X11Daemon, TurnsToEachOrientationWithTheScreenAndEveryTouchscreen) {
    struct Case {
        std::string start_word;
        void (FakeSensor::*tilt)() const;
        std::string name;
        std::vector<std::string> matrix;
    };
    const std::vector<Case> cases{
        {"", &FakeSensor::left, "left", left_matrix},
        {"normal ", &FakeSensor::right, "right", right_matrix},
        {"", &FakeSensor::inverted, "inverted", inverted_matrix},
        {"left ", &FakeSensor::normal, "normal", normal_matrix},
    };
    for (const auto& c : cases) {
        clear_log();
        stub("xrandr", listing(c.start_word));
        (sensor.*c.tilt)();
        const ProcessResult result = run({"--oneshot", "--touchscreen", touchscreen, "Second Pen"});
        expect_success(result);
        EXPECT_EQ(
            logged(),
            with_startup({{"xrandr", "-o", c.name}, set_prop(touchscreen, c.matrix), set_prop("Second Pen", c.matrix)}))
            << c.name;
    }
}

TEST_F(X11Daemon, DoesNothingWhenTheChoiceIsTheDisplaysRotation) {
    struct Case {
        std::string start_word;
        void (FakeSensor::*tilt)() const;
    };
    const std::vector<Case> cases{
        {"left ", &FakeSensor::left},
        {"", &FakeSensor::normal},
        {"inverted ", &FakeSensor::inverted},
        {"right ", &FakeSensor::right},
        // Flat fits no row: the first pass keeps the start choice, normal.
        {"normal ", &FakeSensor::flat},
    };
    for (const auto& c : cases) {
        clear_log();
        stub("xrandr", listing(c.start_word));
        (sensor.*c.tilt)();
        expect_success(run({"--oneshot", "-b", hook("before"), "-h", hook("after")}));
        EXPECT_EQ(logged(), startup) << c.start_word;
    }
}

TEST_F(X11Daemon, FlatDeviceAtStartTurnsARotatedDisplayToNormal) {
    stub("xrandr", listing("left "));
    sensor.flat();
    expect_success(run({"--oneshot", "-b", hook("before"), "-h", hook("after")}));
    EXPECT_EQ(logged(), with_startup({{"before", "normal", "270"},
                                      {"xrandr", "-o", "normal"},
                                      set_prop(touchscreen, normal_matrix),
                                      {"after", "normal", "270"}}));
}

TEST_F(X11Daemon, HooksRunInOrderAroundTheRotationWithTheirEnvironment) {
    sensor.right();
    const std::string environment_hook = "printf '%s\\0' env \"$TAVO_TEST_MARK\" \"$ORIENTATION\" >> '" + log.string() +
                                         "'; printf '\\036' >> '" + log.string() + "'";
    const ProcessResult result =
        run({"--oneshot", "--touchscreen", "Pen", "-b", hook("before1") + "," + hook("before2"), "-h",
             environment_hook + "," + hook("after")});
    expect_success(result);
    EXPECT_EQ(logged(), with_startup({{"before1", "90", "normal"},
                                      {"before2", "90", "normal"},
                                      {"xrandr", "-o", "right"},
                                      set_prop("Pen", right_matrix),
                                      {"env", "kept", "90"},
                                      {"after", "90", "normal"}}));
}

TEST_F(X11Daemon, EveryCommaSeparatedHookRunsThroughBashEvenAnEmptyOne) {
    // A bash in front of the real one logs exactly what it was started with.
    test::write_script(bin, "bash",
                       "printf '%s\\0' bash \"$@\" >> '" + log.string() + "'\nprintf '\\036' >> '" + log.string() +
                           "'\nexec /bin/bash \"$@\"\n");
    sensor.left();
    const ProcessResult result =
        run({"--oneshot", "--touchscreen", "Pen", "-b", ",", "-h", hook("first") + ",," + " " + hook("third")});
    expect_success(result);
    EXPECT_EQ(logged(), with_startup({{"bash", "-c", ""},
                                      {"bash", "-c", ""},
                                      {"xrandr", "-o", "left"},
                                      set_prop("Pen", left_matrix),
                                      {"bash", "-c", hook("first")},
                                      {"first", "270", "normal"},
                                      {"bash", "-c", ""},
                                      {"bash", "-c", " " + hook("third")},
                                      {"third", "270", "normal"}}));
}

TEST_F(X11Daemon, FailingOrKilledHooksStopNothing) {
    sensor.inverted();
    const ProcessResult result = run({"--oneshot", "--touchscreen", "Pen", "-b",
                                      "exit 1,kill -KILL $$," + hook("before"), "-h", "exit 3," + hook("after")});
    expect_success(result);
    EXPECT_EQ(logged(), with_startup({{"before", "inverted", "normal"},
                                      {"xrandr", "-o", "inverted"},
                                      set_prop("Pen", inverted_matrix),
                                      {"after", "inverted", "normal"}}));
}

TEST_F(X11Daemon, BashMissingFromPathEndsTheDaemonOnlyWhenAHookIsDue) {
    // The stubs name /bin/bash themselves.
    only_stubs_on_path();
    sensor.left();
    const ProcessResult failed = run({"--oneshot", "--touchscreen", "Pen", "-h", hook("after")});
    EXPECT_EQ(failed.exit_status, 101);
    EXPECT_EQ(failed.err, "A hook failed to start.: No such file or directory\n");
    EXPECT_EQ(logged(), with_startup({{"xrandr", "-o", "left"}, set_prop("Pen", left_matrix)}));

    clear_log();
    expect_success(run({"--oneshot", "--touchscreen", "Pen"}));
    EXPECT_EQ(logged(), with_startup({{"xrandr", "-o", "left"}, set_prop("Pen", left_matrix)}));
}

/// The number of read calls the process has made so far.
long read_calls(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string key, value; io >> key >> value;) {
        if (key == "syscr:") {
            return std::stol(value);
        }
    }
    return -1;
}

TEST_F(X11Daemon, ContinuousRunFollowsEveryTilt) {
    test::RunningProcess daemon(command({"--sleep", "20", "--touchscreen", "Pen", "-h", hook("after")}));
    const auto logged_after = [this](const std::vector<std::string>& record) {
        return test::wait_until([&] {
            const auto all = logged();
            return !all.empty() && all.back() == record;
        });
    };
    sensor.left();
    ASSERT_TRUE(logged_after({"after", "270", "normal"})) << daemon.err_so_far();
    // Flat fits no row: the daemon keeps "left" and turns nothing. Wait until
    // it has read the sensor several times since.
    sensor.flat();
    const long reads = read_calls(daemon.pid());
    ASSERT_TRUE(test::wait_until([&] { return read_calls(daemon.pid()) >= reads + 30; }));
    sensor.right();
    ASSERT_TRUE(logged_after({"after", "90", "270"})) << daemon.err_so_far();
    sensor.inverted();
    ASSERT_TRUE(logged_after({"after", "inverted", "90"})) << daemon.err_so_far();
    sensor.normal();
    ASSERT_TRUE(logged_after({"after", "normal", "inverted"})) << daemon.err_so_far();

    daemon.send_signal(SIGKILL);
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(logged(), with_startup({{"xrandr", "-o", "left"},
                                      set_prop("Pen", left_matrix),
                                      {"after", "270", "normal"},
                                      {"xrandr", "-o", "right"},
                                      set_prop("Pen", right_matrix),
                                      {"after", "90", "270"},
                                      {"xrandr", "-o", "inverted"},
                                      set_prop("Pen", inverted_matrix),
                                      {"after", "inverted", "90"},
                                      {"xrandr", "-o", "normal"},
                                      set_prop("Pen", normal_matrix),
                                      {"after", "normal", "inverted"}}));
}

TEST_F(X11Daemon, ChildrenStartWithDefaultSignalsAndOnlyTheStandardDescriptors) {
    const fs::path probes = tmp / "probes";
    // Each child lists its open descriptors with bash builtins (nothing
    // opened to look; 255 is the one bash keeps on its own script), then has
    // grep, its child, show the signal state bash was given: bash itself
    // ignores SIGQUIT while it runs a script, and hands its children what it
    // inherited.
    const auto probe = [&](const std::string& name, const std::string& output) {
        test::write_file(bin / (name + ".output"), output);
        test::write_script(
            bin, name,
            "fds=\nfor ((fd = 0; fd < 1024; fd++)); do [[ $fd != 255 && -e /proc/$$/fd/$fd ]] && fds+=\" $fd\"; done\n"
            "echo \"" +
                name + ":$fds\" >> '" + probes.string() +
                "'\n"
                "/usr/bin/grep -E '^Sig(Ign|Blk):' /proc/self/status >> '" +
                probes.string() +
                "'\n"
                "/usr/bin/cat '" +
                (bin / (name + ".output")).string() + "'\n");
    };
    probe("pidof", "1\n");
    probe("xrandr", listing(""));
    probe("xinput", "");
    probe("probe-hook", "");
    sensor.left();
    expect_success(run({"--oneshot", "--touchscreen", "Pen", "-h", "probe-hook"}));

    // glibc's posix_spawn leaves its internal signals 32 and 33 ignored;
    // nothing linked with glibc can see or use them.
    const std::string clean = ": 0 1 2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000180000000\n";
    EXPECT_EQ(test::read_file(probes),
              "pidof" + clean + "xrandr" + clean + "xrandr" + clean + "xinput" + clean + "probe-hook" + clean);
}

TEST_F(X11Daemon, StartupErrorsAreQuotedLinesWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        std::string pidof_output;
        std::string expected_err;
        Invocations expected_log;
    };
    const std::string odd_name = "we\"ird\tname";
    const std::vector<Case> cases{
        {{"--display", odd_name},
         "1\n",
         "Error: \"Unable to determine rotation state: display we\\\"ird\\tname not found in xrandr output\"\n",
         startup},
        // Selection comes before the sensor is looked for.
        {{"--device", (tmp / "nothing").string()},
         "",
         "Error: \"Unable to find supported Xorg process or wayland compositor: "
         "Could not connect to wayland socket..\"\n",
         {{"pidof", "Xorg"}, {"pidof", "X"}}},
        // The display is read only once the sensor is found.
        {{"--device", (tmp / "nothing").string()},
         "1\n",
         "Error: \"Unknown Accelerometer Device\"\n",
         {{"pidof", "Xorg"}}},
    };
    for (const auto& c : cases) {
        clear_log();
        stub("pidof", c.pidof_output);
        const ProcessResult result = run(c.args);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.expected_err);
        EXPECT_EQ(logged(), c.expected_log) << c.expected_err;
    }
}

TEST_F(X11Daemon, ProgramsThatCannotRunEndTheDaemonWithStatus101) {
    sensor.right();
    struct Case {
        std::string description;
        std::function<void()> arrange;
        std::string expected_err;
        Invocations expected_log;
    };
    const std::vector<Case> cases{
        {"no pidof",
         [&] { fs::remove(bin / "pidof"); },
         "Pidof command failed to start: No such file or directory\n",
         {}},
        {"no xrandr",
         [&] { fs::remove(bin / "xrandr"); },
         "Xrandr get outputs command failed to start: No such file or directory\n",
         {{"pidof", "Xorg"}}},
        {"xrandr gone after the listing",
         [&] {
             test::write_script(bin, "xrandr", "cat '" + (bin / "listing").string() + "'\n/bin/rm \"$0\"\n");
             test::write_file(bin / "listing", listing(""));
         },
         "Xrandr rotate command failed to start: No such file or directory\n",
         {{"pidof", "Xorg"}}},
        {"xinput not executable", [&] { fs::permissions(bin / "xinput", fs::perms::owner_read); },
         "Xinput rotate command failed to start: Permission denied\n", with_startup({{"xrandr", "-o", "right"}})},
    };
    for (const auto& c : cases) {
        fs::remove_all(bin);
        fs::create_directories(bin);
        only_stubs_on_path();
        clear_log();
        stub("pidof", "1\n");
        stub("xrandr", listing(""));
        stub("xinput");
        c.arrange();
        const ProcessResult result = run({"--oneshot", "--touchscreen", "Pen"});
        EXPECT_EQ(result.exit_status, 101) << c.description;
        EXPECT_EQ(result.err, c.expected_err) << c.description;
        EXPECT_EQ(logged(), c.expected_log) << c.description;
    }
}

TEST_F(X11Daemon, ListingThatIsNotUtf8EndsTheDaemon) {
    stub("xrandr", listing("left ") + "HDMI-\xff connected\n");
    const ProcessResult result = run({"--oneshot"});
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.err.rfind("Xrandr output is not valid UTF-8: UTF-8 error: ", 0), 0U) << result.err;
    EXPECT_EQ(logged(), startup);
}

} // namespace
} // namespace tavo
