// SPDX-License-Identifier: MIT
// The daemon on an X11 desktop, as a user runs it: the built binary with a
// clean environment, a fake sensor tree, recording stubs for pidof, xrandr and
// xinput on PATH, and real bash for the hooks. Stubs and hooks write to one
// log, so the order of everything the daemon starts shows.
#include "stub_desktop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::Invocations;
using test::ProcessResult;

// The space and the colon in this name matter: the expected records hold it as one argument, so a
// daemon that split it or passed it through a shell would fail the comparison.
const std::string touchscreen = "ELAN0732:00 04F3:22E1";
// Builds the expected record of one xinput call from a device name and an orientation, so it can
// stand as a single entry in an expected log.
const auto& set_prop = test::xinput_set_prop;

// What a run logs before its first turn when pidof finds Xorg: one question to pidof, then one
// listing from xrandr. If pidof finds no Xorg, a second question for X follows, so such cases
// spell out their own log.
const Invocations startup{{"pidof", "Xorg"}, {"xrandr"}};

// Expected logs are compared whole and in order, so the start-up calls have to be in them too. The
// shared startup list is copied and stays unchanged for the next caller.
Invocations with_startup(const Invocations& rest) {
    Invocations all = startup;
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// Fixture that gives each test its own stub desktop, and with it its own log, sensor and program
// directory. Tests arrange the sensor and the stubs first, then either use run() for a daemon that
// ends by itself or pass command() to a RunningProcess for one that goes on.
class X11Daemon : public testing::Test {
protected:
    /// tavo with `args` on the fake sensor; ORIENTATION is set already to
    /// show that hooks get it replaced.
    [[nodiscard]] test::Command command(const std::vector<std::string>& args) const {
        // ORIENTATION=stale has to be gone when a hook runs, while TAVO_TEST_MARK=kept has to come
        // through. Together they show that the daemon replaces its own variable and hands on the
        // rest of its environment.
        return desktop.command(args, {"ORIENTATION=stale", "TAVO_TEST_MARK=kept"});
    }
    // Waits for the daemon to end, so it suits --oneshot runs and start-up errors. A continuous
    // run would end here only at the time limit.
    [[nodiscard]] ProcessResult run(const std::vector<std::string>& args) const {
        return test::run_command(command(args));
    }

    // Must stay the first member: the two references below are initialised from it, and members
    // are initialised in the order of their declaration.
    test::StubDesktop desktop;
    const test::FakeSensor& sensor = desktop.sensor();
    const fs::path& bin = desktop.bin();
};

// Standard error must be empty as well, so a run that turned the screen but printed a warning does
// not pass. The timeout is checked separately to tell a hung run from one that ended with a wrong
// status.
void expect_success(const ProcessResult& result) {
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

// Runs one pass for each pair of display state and posture. A turn is due when the two differ, and
// then the order is fixed: before-hook, screen, touchscreens in the order given, after-hook.
TEST_F(X11Daemon, TurnsScreenAndEveryTouchscreenOnlyWhenTheChoiceDiffersFromTheDisplay) {
    struct Case {
        // Keeps its trailing space because it goes into the listing as it stands. An empty word
        // means the listing names no rotation, which the daemon reads as normal.
        std::string start_word; ///< the panel's rotation word in the listing
        std::string posture;
        std::string turn_to; ///< empty: nothing is due
        // The ORIENTATION a hook sees, which is not the word xrandr gets: a turn to "left" is
        // labelled 270 and one to "right" 90, while "normal" and "inverted" are their own labels.
        std::string label;
        std::string previous_label;
    };
    // Take {"left ", "normal", ...}: the listing shows eDP-1 turned left and the sensor says
    // upright, so xrandr gets "-o normal" and the hooks log normal as the new label and 270 as the
    // previous one.
    const std::vector<Case> cases{
        {"", "left", "left", "270", "normal"},
        {"normal ", "right", "right", "90", "normal"},
        {"", "inverted", "inverted", "inverted", "normal"},
        {"left ", "normal", "normal", "normal", "270"},
        // Flat fits no row: the first pass keeps the start choice, normal,
        // which turns a rotated display back.
        {"left ", "flat", "normal", "normal", "270"},
        {"left ", "left", "", "", ""},
        {"", "normal", "", "", ""},
        {"inverted ", "inverted", "", "", ""},
        {"right ", "right", "", "", ""},
        {"normal ", "flat", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("display " + c.start_word + "held " + c.posture);
        // The log grows across the runs of one desktop. Without this, the exact comparison below
        // would also meet the records of the earlier cases.
        desktop.clear_log();
        desktop.set_listing(test::xrandr_listing(c.start_word));
        sensor.hold(c.posture);
        // Two names follow a single --touchscreen, and the next option, -b, ends the list.
        const ProcessResult result = run({"--oneshot", "--touchscreen", touchscreen, "Second Pen", "-b",
                                          desktop.hook("before"), "-h", desktop.hook("after")});
        expect_success(result);
        if (c.turn_to.empty()) {
            // With the display already right, neither a hook nor xinput is started, and xrandr
            // runs just for the listing.
            EXPECT_EQ(desktop.invocations(), startup);
            continue;
        }
        EXPECT_EQ(desktop.invocations(), with_startup({{"before", c.label, c.previous_label},
                                                       {"xrandr", "-o", c.turn_to},
                                                       set_prop(touchscreen, c.turn_to),
                                                       set_prop("Second Pen", c.turn_to),
                                                       {"after", c.label, c.previous_label}}));
    }
}

TEST_F(X11Daemon, HooksRunInOrderAroundTheRotationWithTheirEnvironment) {
    sensor.right();
    // The dollar signs reach the hook unexpanded, so it is the hook's own bash that fills them in.
    // The log therefore shows what the hook inherited: "kept" and "90".
    const std::string environment_hook = desktop.record("env \"$TAVO_TEST_MARK\" \"$ORIENTATION\"");
    const ProcessResult result =
        run({"--oneshot", "--touchscreen", "Pen", "-b", desktop.hook("before1") + "," + desktop.hook("before2"), "-h",
             environment_hook + "," + desktop.hook("after")});
    expect_success(result);
    // The two before-hooks finish ahead of xrandr, and the after-hooks start once xinput has run.
    // A hook that needs the screen in its new state can rely on this.
    EXPECT_EQ(desktop.invocations(), with_startup({{"before1", "90", "normal"},
                                                   {"before2", "90", "normal"},
                                                   {"xrandr", "-o", "right"},
                                                   set_prop("Pen", "right"),
                                                   {"env", "kept", "90"},
                                                   {"after", "90", "normal"}}));
}

TEST_F(X11Daemon, EveryCommaSeparatedHookRunsThroughBashEvenAnEmptyOne) {
    // A bash in front of the real one logs exactly what it was started with.
    desktop.script("bash", desktop.record("bash \"$@\"") + "\nexec /bin/bash \"$@\"\n");
    sensor.left();
    // A lone comma is two empty commands. The second list splits into three: the first hook, an
    // empty one, and the third with its leading space, which is passed on untrimmed as " " plus
    // the command.
    const ProcessResult result = run({"--oneshot", "--touchscreen", "Pen", "-b", ",", "-h",
                                      desktop.hook("first") + ",," + " " + desktop.hook("third")});
    expect_success(result);
    EXPECT_EQ(desktop.invocations(), with_startup({{"bash", "-c", ""},
                                                   {"bash", "-c", ""},
                                                   {"xrandr", "-o", "left"},
                                                   set_prop("Pen", "left"),
                                                   {"bash", "-c", desktop.hook("first")},
                                                   {"first", "270", "normal"},
                                                   {"bash", "-c", ""},
                                                   {"bash", "-c", " " + desktop.hook("third")},
                                                   {"third", "270", "normal"}}));
}

TEST_F(X11Daemon, FailingOrKilledHooksStopNothing) {
    sensor.inverted();
    // In the second hook, $$ is the hook's own bash, which kills itself. Neither that nor the
    // status 1 before it keeps the third before-hook, the turn or the after-hooks from running,
    // and nothing is printed about them.
    const ProcessResult result =
        run({"--oneshot", "--touchscreen", "Pen", "-b", "exit 1,kill -KILL $$," + desktop.hook("before"), "-h",
             "exit 3," + desktop.hook("after")});
    expect_success(result);
    EXPECT_EQ(desktop.invocations(), with_startup({{"before", "inverted", "normal"},
                                                   {"xrandr", "-o", "inverted"},
                                                   set_prop("Pen", "inverted"),
                                                   {"after", "inverted", "normal"}}));
}

TEST_F(X11Daemon, BashMissingFromPathEndsTheDaemonOnlyWhenAHookIsDue) {
    // The stubs name /bin/bash themselves.
    desktop.only_stubs_on_path();
    sensor.left();
    // The missing bash is noticed when the first hook is to start. Here that is an after-hook, so
    // by then the screen and the touchscreen have been turned, as the log below shows.
    const ProcessResult failed = run({"--oneshot", "--touchscreen", "Pen", "-h", desktop.hook("after")});
    EXPECT_EQ(failed.exit_status, 101);
    EXPECT_EQ(failed.err, "A hook failed to start.: No such file or directory\n");
    EXPECT_EQ(desktop.invocations(), with_startup({{"xrandr", "-o", "left"}, set_prop("Pen", "left")}));

    // The same PATH without a hook: the run succeeds, so bash is no requirement at start-up.
    desktop.clear_log();
    expect_success(run({"--oneshot", "--touchscreen", "Pen"}));
    EXPECT_EQ(desktop.invocations(), with_startup({{"xrandr", "-o", "left"}, set_prop("Pen", "left")}));
}

TEST_F(X11Daemon, ContinuousRunFollowsEveryTilt) {
    test::RunningProcess daemon(command({"--sleep", "20", "--touchscreen", "Pen", "-h", desktop.hook("after")}));
    // Waits until the newest record is the given one. The after-hook is the last thing a turn
    // starts, so its record means the whole turn is in the log and the next tilt cannot mix with
    // it. The emptiness check is needed because back() on an empty list is undefined.
    const auto logged_after = [this](const std::vector<std::string>& record) {
        return test::wait_until([&] {
            const auto all = desktop.invocations();
            return !all.empty() && all.back() == record;
        });
    };
    sensor.left();
    ASSERT_TRUE(logged_after({"after", "270", "normal"})) << daemon.err_so_far();
    // Flat fits no row: the daemon keeps "left" and turns nothing. Wait until
    // it has read the sensor several times since.
    sensor.flat();
    // Counts the daemon's read calls as a clock: thirty more of them show that passes went by
    // while the sensor lay flat, which a fixed sleep would not prove on a loaded machine.
    const long reads = test::read_calls(daemon.pid());
    ASSERT_TRUE(test::wait_until([&] { return test::read_calls(daemon.pid()) >= reads + 30; }));
    sensor.right();
    // The previous label is 270, the posture from before the sensor lay flat: lying flat did not
    // change what the daemon remembers.
    ASSERT_TRUE(logged_after({"after", "90", "270"})) << daemon.err_so_far();
    sensor.inverted();
    ASSERT_TRUE(logged_after({"after", "inverted", "90"})) << daemon.err_so_far();
    sensor.normal();
    ASSERT_TRUE(logged_after({"after", "normal", "inverted"})) << daemon.err_so_far();

    daemon.send_signal(SIGKILL);
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.err, "");
    // Comparing the whole log also proves what did not happen: the flat posture started nothing,
    // and pidof and the listing ran once for four turns. After start-up the daemon goes by the
    // rotation it remembers, so the previous labels form a chain: normal, 270, 90, inverted.
    EXPECT_EQ(desktop.invocations(), with_startup({{"xrandr", "-o", "left"},
                                                   set_prop("Pen", "left"),
                                                   {"after", "270", "normal"},
                                                   {"xrandr", "-o", "right"},
                                                   set_prop("Pen", "right"),
                                                   {"after", "90", "270"},
                                                   {"xrandr", "-o", "inverted"},
                                                   set_prop("Pen", "inverted"),
                                                   {"after", "inverted", "90"},
                                                   {"xrandr", "-o", "normal"},
                                                   set_prop("Pen", "normal"),
                                                   {"after", "normal", "inverted"}}));
}

TEST_F(X11Daemon, ChildrenStartWithDefaultSignalsAndOnlyTheStandardDescriptors) {
    // The probes append to this file of their own, in the order the daemon starts them. They
    // replace the recording stubs, so this test reads the file and not the desktop's log.
    const fs::path probes = desktop.root() / "probes";
    // Each child lists its open descriptors with bash builtins (nothing
    // opened to look; 255 is the one bash keeps on its own script), then has
    // grep, its child, show the signal state bash was given: bash itself
    // ignores SIGQUIT while it runs a script, and hands its children what it
    // inherited.
    const auto probe = [&](const std::string& name, const std::string& output) {
        // The output goes through a file that the script prints, so a listing of several lines
        // needs no quoting inside the script.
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
    probe("xrandr", test::xrandr_listing(""));
    probe("xinput", "");
    probe("probe-hook", "");
    sensor.left();
    expect_success(run({"--oneshot", "--touchscreen", "Pen", "-h", "probe-hook"}));

    // glibc's posix_spawn leaves its internal signals 32 and 33 ignored;
    // nothing linked with glibc can see or use them.
    const std::string clean = ": 0 1 2\nSigBlk:\t0000000000000000\nSigIgn:\t0000000180000000\n";
    // In the signal masks, signal n is bit n-1: signals 32 and 33 are bits 31 and 32, 0x80000000 +
    // 0x100000000 = 0x180000000. Any further ignored or blocked signal, or a descriptor above 2,
    // would change the text. xrandr stands twice because it runs for the listing and again for the
    // turn.
    EXPECT_EQ(test::read_file(probes),
              "pidof" + clean + "xrandr" + clean + "xrandr" + clean + "xinput" + clean + "probe-hook" + clean);
}

TEST_F(X11Daemon, AnIgnoredSigchldInheritedFromTheStarterStillLetsEveryChildBeWaitedFor) {
    // Ignored SIGCHLD makes the kernel reap children itself, so every wait
    // would fail; the daemon puts the default back first.
    sensor.left();
    test::Command ignoring = command({"--oneshot", "--touchscreen", "Pen", "-h", desktop.hook("after")});
    // env sets SIGCHLD to ignored and then executes tavo in the same process. An ignored signal
    // stays ignored across exec, so the daemon starts in just that state.
    ignoring.argv.insert(ignoring.argv.begin(), {"/usr/bin/env", "--ignore-signal=CHLD"});
    expect_success(test::run_command(ignoring));
    EXPECT_EQ(desktop.invocations(),
              with_startup({{"xrandr", "-o", "left"}, set_prop("Pen", "left"), {"after", "270", "normal"}}));
}

// Each case fails at a different point of the start-up, and the log shows how far it came: finding
// the display system, then the sensor, then the listing. A change to that order shows up here even
// if the messages stay the same.
TEST_F(X11Daemon, StartupErrorsAreQuotedLinesWithStatusOne) {
    struct Case {
        std::vector<std::string> args;
        std::string pidof_output;
        std::string expected_err;
        Invocations expected_log;
    };
    // The quote and the tab must come out escaped, as \" and \t, so that the error stays one
    // quoted line whatever the name contains.
    const std::string odd_name = "we\"ird\tname";
    const std::vector<Case> cases{
        {{"--display", odd_name},
         "1\n",
         "Error: \"Unable to determine rotation state: display we\\\"ird\\tname not found in xrandr output\"\n"
         "tavo: xrandr lists the outputs eDP-10, eDP-1, DP-1.2; give one of them with --display\n",
         startup},
        // A name PCRE2 cannot use is refused like one that names no output.
        {{"--display", "\xff"},
         "1\n",
         "Error: \"Unable to build the pattern for the xrandr output: UTF-8 error: illegal byte (0xfe or 0xff) at "
         "offset 1\"\n"
         "tavo: xrandr lists the outputs eDP-10, eDP-1, DP-1.2; give one of them with --display\n",
         startup},
        // Selection comes before the sensor is looked for.
        {{"--device", (desktop.root() / "nothing").string()},
         "",
         "Error: \"Unable to find supported Xorg process or wayland compositor: "
         "Could not connect to wayland socket..\"\ntavo: neither WAYLAND_DISPLAY nor WAYLAND_SOCKET is set\n",
         {{"pidof", "Xorg"}, {"pidof", "X"}}},
        // The display is read only once the sensor is found.
        {{"--device", (desktop.root() / "nothing").string()},
         "1\n",
         "Error: \"Unknown Accelerometer Device\"\n",
         {{"pidof", "Xorg"}}},
    };
    for (const auto& c : cases) {
        desktop.clear_log();
        // Empty output means no such process: the daemon then asks for X as well, and after that
        // tries Wayland, which fails because the environment names no compositor. The "1" of the
        // other cases is enough to count as a running server.
        desktop.stub("pidof", c.pidof_output);
        const ProcessResult result = run(c.args);
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.expected_err);
        EXPECT_EQ(desktop.invocations(), c.expected_log) << c.expected_err;
    }
}

// Unlike the start-up errors with status 1, a program that cannot be started ends the daemon with
// status 101, at whatever point it is first needed.
TEST_F(X11Daemon, ProgramsThatCannotRunEndTheDaemonWithStatus101) {
    sensor.right();
    struct Case {
        std::string description;
        std::function<void()> arrange;
        std::string expected_err;
        Invocations expected_log;
    };
    // The log of each case ends where the missing program was due. With an xinput that may not be
    // executed, the screen has already been turned right by the time the run fails.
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
             // This xrandr answers once and then deletes itself through $0, so the listing
             // succeeds and the turn finds no program. It records nothing, which is why the
             // expected log holds pidof alone.
             test::write_script(bin, "xrandr", "cat '" + (bin / "listing").string() + "'\n/bin/rm \"$0\"\n");
             test::write_file(bin / "listing", test::xrandr_listing(""));
         },
         "Xrandr rotate command failed to start: No such file or directory\n",
         {{"pidof", "Xorg"}}},
        {"xinput not executable", [&] { fs::permissions(bin / "xinput", fs::perms::owner_read); },
         "Xinput rotate command failed to start: Permission denied\n", with_startup({{"xrandr", "-o", "right"}})},
    };
    for (const auto& c : cases) {
        // A case may have deleted or replaced a stub or taken away its permissions, so the
        // directory is built anew for each. With only the stubs on PATH, a program installed on
        // this machine cannot take the place of a removed one.
        fs::remove_all(bin);
        fs::create_directories(bin);
        desktop.only_stubs_on_path();
        desktop.clear_log();
        desktop.stub("pidof", "1\n");
        desktop.stub("xrandr", test::xrandr_listing(""));
        desktop.stub("xinput");
        c.arrange();
        const ProcessResult result = run({"--oneshot", "--touchscreen", "Pen"});
        EXPECT_EQ(result.exit_status, 101) << c.description;
        EXPECT_EQ(result.err, c.expected_err) << c.description;
        EXPECT_EQ(desktop.invocations(), c.expected_log) << c.description;
    }
}

TEST_F(X11Daemon, NumbersThatWouldStopEveryTurnAreReadAsTheDefaultOrRefused) {
    sensor.left();
    const std::string bad_factor = "Error: \"The argument 'normalization-factor' is no valid float literal\"\n";
    // A threshold of nan, -inf or 1e39 gives way to the default, while a finite one out of range,
    // such as 5, is refused. A bad normalization factor is refused in every form listed. 1e39 is
    // in both groups because it lies beyond the largest float, about 3.4e38, though a double can
    // hold it.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err; ///< with status 1; otherwise the screen turns left
    } cases[] = {
        {{"--threshold", "nan"}, 0, ""},
        {{"--threshold", "-inf"}, 0, ""},
        {{"-t", "1e39"}, 0, ""},
        {{"-n", "0"}, 1, bad_factor},
        {{"-n", "nan"}, 1, bad_factor},
        {{"--normalization-factor", "1e39"}, 1, bad_factor},
        {{"--threshold", "5"}, 1, "Error: \"The argument 'threshold' must be above 0 and at most 1, not 5\"\n"},
    };
    for (const auto& c : cases) {
        desktop.clear_log();
        std::vector<std::string> args = c.args;
        args.emplace_back("--oneshot");
        const ProcessResult result = run(args);
        EXPECT_EQ(result.exit_status, c.status) << c.args[1];
        EXPECT_EQ(result.err, c.err) << c.args[1];
        // Accepting the number is not enough: with status 0 the tilt must also have turned the
        // screen, which shows that the value in use lets a turn happen.
        EXPECT_EQ(desktop.rotations(), c.status == 0 ? std::vector<std::string>{"left"} : std::vector<std::string>{})
            << c.args[1];
    }
}

TEST_F(X11Daemon, ASleepBeyond64BitsIsTheLongestPauseNotNone) {
    // The display starts out left and the sensor upright, so the first pass has a turn to make.
    // Its after-hook marks the point from which the pause is due.
    desktop.set_listing(test::xrandr_listing("left "));
    // Twenty nines, about 10^20, are more than the largest unsigned 64-bit number,
    // 18446744073709551615. A value that wrapped round or fell to zero would let passes follow one
    // another quickly.
    test::RunningProcess daemon(command({"--sleep", "99999999999999999999", "-h", desktop.hook("after")}));
    ASSERT_TRUE(test::wait_until([&] { return desktop.calls_of("after").size() == 1; })) << daemon.err_so_far();
    // With no pause the next pass would turn the screen left at once.
    sensor.left();
    // The tilt above must go unnoticed: the daemon is seen pausing, and 300 ms later it still is,
    // with the first turn the only one made.
    ASSERT_TRUE(test::wait_until([&] { return test::pausing(daemon.pid()); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(test::pausing(daemon.pid()));
    EXPECT_EQ(desktop.rotations(), std::vector<std::string>{"normal"});
    daemon.send_signal(SIGTERM);
    const ProcessResult result = daemon.wait();
    // The signal ends even the longest pause, and the daemon dies of SIGTERM itself instead of
    // exiting with a status, which is what a supervising process gets to see.
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, "");
}

// --- xrandr that misbehaves ------------------------------------------------

class XrandrFaults : public X11Daemon {};

TEST_F(XrandrFaults, AListingThatFailsIsAStartUpErrorWithXrandrsStatusAndFirstLine) {
    // Each case replaces the xrandr stub of the one before, so the desktop needs no reset in
    // between. Removing the stub lets the search on PATH go on to the installed xrandr.
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string err;
    } cases[] = {
        // The real xrandr, with no DISPLAY in the environment.
        {"no display", [&] { fs::remove(bin / "xrandr"); },
         "Error: \"Unable to determine rotation state: xrandr exited with status 1: Can't open display \"\n"},
        {"a listing, then a failure",
         [&] {
             // The listing is complete and would do, yet status 3 makes it count for nothing. Of
             // the two lines on standard error, the message quotes the first.
             desktop.script("xrandr",
                            "echo '" + test::xrandr_listing("") +
                                "'\necho 'X Error of failed request: BadAccess' >&2\necho more >&2\nexit 3\n");
         },
         "Error: \"Unable to determine rotation state: xrandr exited with status 3: X Error of failed request: "
         "BadAccess\"\n"},
        {"killed", [&] { desktop.script("xrandr", "kill -KILL $$\n"); },
         "Error: \"Unable to determine rotation state: xrandr was killed by signal 9 (Killed)\"\n"},
    };
    for (const auto& c : cases) {
        c.arrange();
        const ProcessResult result = run({"--oneshot"});
        EXPECT_EQ(result.exit_status, 1) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
    }
    // Without the real program the first case fails with a message about a missing file. This adds
    // the cause, and counts as a failure so that the case is not skipped unnoticed.
    if (!fs::exists("/usr/bin/xrandr")) {
        ADD_FAILURE() << "the first case needs the real xrandr (Debian package x11-xserver-utils)";
    }
}

TEST_F(XrandrFaults, ARefusedTurnRunsNoAfterHookIsSaidOnceAndTriedAgainNextPass) {
    // A switch for the running daemon: while this file exists the stub refuses every turn, and
    // removing it lets the next try succeed without a restart. The listing keeps working either
    // way.
    const fs::path refuse = desktop.root() / "refuse";
    test::write_file(refuse, "");
    desktop.script("xrandr",
                   "if [[ $1 != -o ]]; then\ncat '" + (desktop.root() / "listing").string() + "'\nexit\nfi\n" +
                       desktop.record("xrandr \"$@\"") + "\nif [[ -e '" + refuse.string() +
                       "' ]]; then\necho 'xrandr: output eDP-1 cannot turn' >&2\necho detail >&2\nexit 1\nfi\n");
    test::write_file(desktop.root() / "listing", test::xrandr_listing(""));
    // One touchscreen that xinput cannot find: a warning of its own, once.
    desktop.script("xinput", desktop.record("xinput \"$2\"") +
                                 "\nif [[ $2 == gone ]]; then\necho 'unable to find device gone' >&2\nexit 1\nfi\n");
    sensor.left();
    test::RunningProcess daemon(command({"-s", "5", "-i", "gone", "Pen", "--hooks", desktop.hook("after")}));
    // When the third try has started, the first two are over, so a message repeated for each try
    // would already be in the output compared below.
    ASSERT_TRUE(test::wait_until([&] { return desktop.rotations().size() >= 3; })) << daemon.err_so_far();
    const std::string refused = "tavo: the screen did not turn: xrandr -o left exited with status 1: xrandr: output "
                                "eDP-1 cannot turn\n";
    EXPECT_EQ(daemon.err_so_far(), refused);
    // A refused turn stops there: the touchscreens keep matching the screen as it still is, and no
    // after-hook reports a rotation that did not happen.
    EXPECT_TRUE(desktop.calls_of("after").empty());
    EXPECT_TRUE(desktop.calls_of("xinput").empty());

    fs::remove(refuse);
    // The sensor has not moved since the refusals, so this turn comes from the retry of a later
    // pass.
    ASSERT_TRUE(test::wait_until([&] { return desktop.calls_of("after").size() == 1; })) << daemon.err_so_far();
    // A second turn gives the warning about the touchscreen "gone" a chance to repeat. The output
    // at the end holds it once, though xinput was tried for that device both times.
    sensor.normal();
    ASSERT_TRUE(test::wait_until([&] { return desktop.calls_of("after").size() == 2; })) << daemon.err_so_far();
    // Refused again after a turn that worked: said again.
    test::write_file(refuse, "");
    // Waiting for two more tries means the first of them has ended and its message is written
    // before SIGTERM arrives.
    const std::size_t tried = desktop.rotations().size();
    sensor.right();
    ASSERT_TRUE(test::wait_until([&] { return desktop.rotations().size() >= tried + 2; })) << daemon.err_so_far();
    daemon.send_signal(SIGTERM);
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, refused +
                              "tavo: warning: the touchscreen \"gone\" does not follow the screen: xinput exited with "
                              "status 1: unable to find device gone\n"
                              "tavo: the screen did not turn: xrandr -o right exited with status 1: xrandr: output "
                              "eDP-1 cannot turn\n");
    EXPECT_EQ(desktop.calls_of("after"), (Invocations{{"after", "270", "normal"}, {"after", "normal", "270"}}));
    // The failure for "gone" does not keep "Pen" from being set, in either turn.
    EXPECT_EQ(desktop.calls_of("xinput"),
              (Invocations{{"xinput", "gone"}, {"xinput", "Pen"}, {"xinput", "gone"}, {"xinput", "Pen"}}));
}

/// A stopped or hung server answers nothing: xrandr waits for ever, for the
/// turn and for its listing alike (the stub does so while "stopped" exists).
TEST_F(XrandrFaults, AServerThatAnswersNothingIsSaidOnceAndWaitedFor) {
    // While this file exists the stub turns into a long sleep. The exec matters: the sleep takes
    // over the process the daemon started, so ending that process leaves no sleeping child behind.
    const fs::path stopped = desktop.root() / "stopped";
    // The check comes before the record: a turn seen to start has already
    // decided whether it hangs.
    desktop.script("xrandr", "if [[ -e '" + stopped.string() + "' ]]; then\n" + desktop.record("xrandr \"$@\"") +
                                 "\nexec sleep 60\nfi\nif [[ $1 != -o ]]; then\ncat '" +
                                 (desktop.root() / "listing").string() + "'\nexit\nfi\n" +
                                 desktop.record("xrandr \"$@\"") +
                                 "\necho 'xrandr: output eDP-1 cannot turn' >&2\nexit 1\n");
    test::write_file(desktop.root() / "listing", test::xrandr_listing(""));
    sensor.left();
    test::RunningProcess daemon(command({"-s", "20"}));
    const std::string refused = "tavo: the screen did not turn: xrandr -o left exited with status 1: xrandr: output "
                                "eDP-1 cannot turn\n";
    ASSERT_TRUE(test::wait_until([&] { return daemon.err_so_far() == refused; })) << daemon.err_so_far();
    test::write_file(stopped, "");
    // When a turn runs out of time, the daemon asks for a listing to find out whether the server
    // answers at all. Here both hang, 5 s each, so one pass takes about 10 s, which is why the
    // waits below allow 60 s.
    const std::string silent = "tavo: the screen did not turn: xrandr -o left did not finish within 5 s; the X server "
                               "does not answer (xrandr did not finish within 5 s either)\n";
    ASSERT_TRUE(test::wait_until([&] { return daemon.err_so_far() == refused + silent; }, 60s)) << daemon.err_so_far();
    // Once the retry after that one has ended too (a further turn starts):
    // still the one line, and the run goes on.
    const std::size_t turns = desktop.rotations().size();
    ASSERT_TRUE(test::wait_until([&] { return desktop.rotations().size() >= turns + 2; }, 60s)) << daemon.err_so_far();
    EXPECT_EQ(daemon.err_so_far(), refused + silent);
    // Answering again while that turn hangs: its listing works, so the turn
    // was only slow; the next one is refused as before, each said anew.
    fs::remove(stopped);
    const std::string slow = "tavo: the screen did not turn: xrandr -o left did not finish within 5 s\n";
    // Comparing for equality is sound because a repeated reason is not printed again: once the
    // second refusal is out, the text stays as it is however many retries follow.
    ASSERT_TRUE(test::wait_until([&] { return daemon.err_so_far() == refused + silent + slow + refused; }, 60s))
        << daemon.err_so_far();
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait(20s).signal, SIGTERM);
}

TEST_F(XrandrFaults, ListingThatIsNotUtf8EndsTheDaemon) {
    // The line for eDP-1 is intact and comes before the bad byte, yet the run ends: the output has
    // to be valid UTF-8 as a whole, not just up to the line that is needed.
    desktop.stub("xrandr", test::xrandr_listing("left ") + "HDMI-\xff connected\n");
    const ProcessResult result = run({"--oneshot"});
    EXPECT_EQ(result.exit_status, 101);
    // rfind with position 0 tests for a prefix, leaving open the rest of the message, which comes
    // from PCRE2.
    EXPECT_EQ(result.err.rfind("Xrandr output is not valid UTF-8: UTF-8 error: ", 0), 0U) << result.err;
    EXPECT_EQ(desktop.invocations(), startup);
}

/// 100,000 lines as a machine with many outputs and modes lists them.
std::string long_listing(const std::string& last_line) {
    std::string listing = "Screen 0: minimum 320 x 200, current 1920 x 1080, maximum 16384 x 16384\n";
    // One header, 99,998 lines from this loop and the last line make 100,000. Every tenth one,
    // from i = 0 to 99,990, is an output, 10,000 in all, and the others are modes.
    for (int i = 0; i < 99'998; ++i) {
        listing += i % 10 == 0 ? test::xrandr_panel_line("DP-" + std::to_string(i), "inverted ") + "\n"
                               : "   1920x1080     60.01*+  59.97    59.96    59.93\n";
    }
    return listing + last_line + "\n";
}

TEST_F(XrandrFaults, AHundredThousandLineListingIsReadToTheEnd) {
    // The wanted output is on the very last line, so a listing cut short or a search that gives up
    // early would end in "not found" and not in a turn.
    desktop.set_listing(long_listing(test::xrandr_panel_line("eDP-1", "left ")));
    ProcessResult result = run({"--oneshot"});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // The display was read as left, the sensor says upright.
    EXPECT_EQ(desktop.rotations(), std::vector<std::string>{"normal"});

    // The same length with eDP-1 disconnected: the search for a connected output fails, and the
    // hint that it is disconnected again depends on the last line having been read.
    desktop.set_listing(long_listing(test::xrandr_disconnected_line("eDP-1")));
    result = run({"--oneshot"});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: \"Unable to determine rotation state: display eDP-1 not found in xrandr output\"\n"
                          "tavo: xrandr lists eDP-1 as disconnected\n");
}

} // namespace
} // namespace tavo
