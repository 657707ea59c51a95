// SPDX-License-Identifier: MIT
// What follows tavo's mode rather than the screen: the tablet-mode and
// laptop-mode hooks, and on sway the keyboards and touchpads, driven by the
// emulated switch and by tavoctl tablet.
#include "compositor_requests.hpp"
#include "convertible.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

namespace tavo {
namespace {

using test::ProcessResult;
using test::RunningProcess;
using test::wait_until;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// The mode hooks, logging beside the turn hook of the Convertible, so that
/// the order of both shows.
std::vector<std::string> mode_hooks(const Convertible& device) {
    // The two variables stay unexpanded in this string, so the shell that runs the hook fills them
    // in from its environment, while the log's path is fixed here. Appending with >> lets both
    // mode hooks and the turn hook share one file, in which the order of lines is the order of
    // runs.
    const std::string log = " $TABLET_MODE $TABLET_SOURCE >>" + device.hook_log.string();
    return {"--tablet-mode-hooks", "echo tablet-hook" + log, "--laptop-mode-hooks", "echo laptop-hook" + log};
}

// The vector holds the whole log expected so far and only grows, so a missing, doubled or
// misplaced hook line fails a step, not just an absent one. Turn lines give the new orientation
// and then the one before: "90 normal", "inverted 90" and "normal inverted" follow from one
// another.
TEST(ModeHooks, RunAtStartUpAndAtEveryChangeOfTheModeNeverForATurn) {
    Convertible device;
    device.laptop_with_the_screen_left();
    std::vector<std::string> args = mode_hooks(device);
    args.insert(args.end(), {"-s", "20"});
    RunningProcess daemon(device.command(args));
    const auto hooks_are = [&](const std::vector<std::string>& expected) {
        return wait_until([&] { return device.hooks() == expected; });
    };
    // A laptop at start-up: the turn home first, then the laptop's hooks.
    std::vector<std::string> expected{"normal 270", "laptop-hook off switch"};
    ASSERT_TRUE(hooks_are(expected)) << daemon.err_so_far();

    device.bed.flip(9, true);
    // On the way into tablet mode the hook runs before the turn; on the way out the screen turns
    // home first and the laptop's hook comes after.
    expected.insert(expected.end(), {"tablet-hook on switch", "90 normal"});
    ASSERT_TRUE(hooks_are(expected)) << daemon.err_so_far();
    // A turn in tablet mode is no change of mode.
    device.desktop.sensor().inverted();
    // Just the turn's own line is added. A mode hook run for it would leave an extra line, and
    // this wait or the next would fail.
    expected.emplace_back("inverted 90");
    ASSERT_TRUE(hooks_are(expected)) << daemon.err_so_far();

    device.bed.flip(9, false);
    expected.insert(expected.end(), {"normal inverted", "laptop-hook off switch"});
    ASSERT_TRUE(hooks_are(expected)) << daemon.err_so_far();

    // Forced by tavoctl, and given back to the switch.
    EXPECT_THAT(device.tavoctl({"tablet", "on"}), HasSubstr("tablet mode (forced)"));
    // The sensor still says inverted from the earlier step, so forcing tablet mode turns the
    // screen there again without a new reading being set.
    expected.insert(expected.end(), {"tablet-hook on forced", "inverted normal"});
    ASSERT_TRUE(hooks_are(expected)) << daemon.err_so_far();
    EXPECT_THAT(device.tavoctl({"tablet", "auto"}), HasSubstr("laptop mode (switch)"));
    // The switch was left at off, so handing the mode back to it ends tablet mode and brings the
    // same two lines as the flip did.
    expected.insert(expected.end(), {"normal inverted", "laptop-hook off switch"});
    ASSERT_TRUE(hooks_are(expected)) << daemon.err_so_far();
    // Forced to what the switch says already: a new source, the same mode.
    EXPECT_THAT(device.tavoctl({"tablet", "off"}), HasSubstr("laptop mode (forced)"));

    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "");
    // Forcing the mode that already holds must add no line, and there is nothing to wait for: a
    // poll would succeed at once and miss a late hook. The log is therefore compared after the
    // daemon has ended.
    EXPECT_EQ(device.hooks(), expected);
}

TEST(ModeHooks, OneshotRunsTheHooksOfItsOneMode) {
    // Each round builds a new Convertible, so the second mode starts with a hook log of its own.
    for (const bool tablet : {true, false}) {
        SCOPED_TRACE(tablet ? "tablet" : "laptop");
        Convertible device;
        // The screen is listed as left (270) while the sensor says right (90), so both modes have
        // a turn to make: to 90 in tablet mode, home to normal in laptop mode.
        device.desktop.set_listing(test::xrandr_listing("left "));
        device.desktop.sensor().right();
        // The switch has its position before the program starts, because a oneshot makes a single
        // pass and sees no later flip.
        device.bed.add(9, tablet);
        std::vector<std::string> args = mode_hooks(device);
        args.emplace_back("--oneshot");
        const ProcessResult result = test::run_command(device.command(args));
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const std::vector<std::string> expected =
            tablet ? std::vector<std::string>{"tablet-hook on switch", "90 270"}
                   : std::vector<std::string>{"normal 270", "laptop-hook off switch"};
        EXPECT_EQ(device.hooks(), expected);
    }
}

TEST(ModeHooks, NeedTabletModeOnly) {
    const test::StubDesktop desktop;
    for (const char* option : {"--tablet-mode-hooks", "--laptop-mode-hooks"}) {
        const ProcessResult result = test::run_command(desktop.command({"--oneshot", option, "true"}));
        // Status 2 marks a refused command line; a start-up error ends with 1.
        EXPECT_EQ(result.exit_status, 2) << option;
        EXPECT_THAT(result.err, HasSubstr("requires --tablet-mode-only")) << option;
    }
}

/// The shell script of the recipes that starts with `first` after its
/// "#!/bin/sh" line, up to the end of its block.
std::string recipe_script(const std::string& first) {
    std::ifstream in(RECIPES_PATH);
    std::string script;
    std::string previous;
    bool inside = false;
    // The loop's last clause copies the line after each pass, so in the body `previous` still
    // holds the line above the current one.
    for (std::string line; std::getline(in, line); previous = line) {
        // Both lines must match, so the same words in running text do not start the script. The
        // matching line itself is added further down in the same pass.
        if (!inside && line == first && previous == "#!/bin/sh") {
            inside = true;
            script = previous + "\n";
        }
        if (inside && line == "```") {
            break;
        }
        if (inside) {
            script += line + "\n";
        }
    }
    // Empty when the file cannot be read or no block starts with `first`; the caller has to check
    // for that before using the script.
    return script;
}

TEST(ModeHooksRecipe, TheSwayScriptStartsTheKeyboardAndSwitchesTheTouchpadByTheMode) {
    const std::string script = recipe_script("# tablet-mode: tavo's tablet-mode and laptop-mode hook, on sway.");
    ASSERT_FALSE(script.empty());
    Convertible device;
    device.laptop_with_the_screen_left();
    test::write_file(device.desktop.bin() / "tablet-mode", script);
    std::filesystem::permissions(device.desktop.bin() / "tablet-mode", std::filesystem::perms::owner_all);
    device.desktop.stub("swaymsg");
    device.desktop.script("wvkbd-mobintl", device.desktop.record("wvkbd-mobintl \"$@\"") + "\nexec sleep 60\n");
    const std::string hook = (device.desktop.bin() / "tablet-mode").string();
    // Both options get the same command without arguments, so the script has to tell the mode from
    // the environment the hook runs in.
    RunningProcess daemon(device.command({"-s", "20", "--tablet-mode-hooks", hook, "--laptop-mode-hooks", hook}));
    const test::Invocations enabled{{"swaymsg", "input", "type:touchpad", "events", "enabled"}};
    const test::Invocations disabled{{"swaymsg", "input", "type:touchpad", "events", "disabled"}};
    ASSERT_TRUE(wait_until([&] { return device.desktop.calls_of("swaymsg") == enabled; })) << daemon.err_so_far();

    const std::filesystem::path pidfile = device.desktop.runtime_dir() / "tablet-mode-keyboard.pid";
    device.bed.flip(9, true);
    // The keyboard runs once it has said so, and the script has noted it.
    ASSERT_TRUE(wait_until([&] {
        // The trailing newline shows that the number is complete: read halfway, "1234" could pass
        // as "12", and the state of another process would be checked below.
        return !device.desktop.calls_of("wvkbd-mobintl").empty() && std::filesystem::exists(pidfile) &&
               test::read_file(pidfile).ends_with("\n");
    })) << daemon.err_so_far();
    const int keyboard = std::stoi(test::read_file(pidfile));
    EXPECT_EQ(device.desktop.calls_of("wvkbd-mobintl"), (test::Invocations{{"wvkbd-mobintl", "-L", "300"}}));
    test::Invocations expected = enabled;
    expected.insert(expected.end(), disabled.begin(), disabled.end());
    // No wait here: the touchpad must be off by the time the keyboard's pid is noted.
    EXPECT_EQ(device.desktop.calls_of("swaymsg"), expected);

    device.bed.flip(9, false);
    expected.insert(expected.end(), enabled.begin(), enabled.end());
    ASSERT_TRUE(wait_until([&] { return device.desktop.calls_of("swaymsg") == expected; })) << daemon.err_so_far();
    EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(pidfile); }));
    EXPECT_TRUE(wait_until([&] {
        // A killed process stays a zombie (Z) until its parent collects it, so that state counts
        // as ended just like '?'.
        const char state = test::state_of(keyboard);
        return state == '?' || state == 'Z';
    })) << "the on-screen keyboard still runs";
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "");
}

/// The keyboard and touchpad commands of a recording swaymsg so far.
std::vector<std::string> input_commands(const test::StubDesktop& desktop) {
    std::vector<std::string> commands;
    for (const auto& call : desktop.calls_of("swaymsg")) {
        // Keeps the five-word form `swaymsg input <identifier> events <state>`. The listing
        // request, `swaymsg -t get_inputs --raw`, has four words and is dropped.
        if (call.size() == 5 && call[1] == "input") {
            commands.push_back(call[2] + " " + call[4]);
        }
    }
    return commands;
}

TEST(SwayInputByMode, KeyboardsAndTouchpadsAreOffInTabletModeWhateverThePostureAndOnAtTheEnd) {
    // The quotes belong to the value: it serves as a JSON string in the stub's answer and, quotes
    // included, as the argument expected in the recorded commands.
    const std::string keyboard = "\"1:1:AT_Translated_Set_2_keyboard\"";
    const std::string touchpad = "\"1267:12699:ELAN0672:00_04F3:3187_Touchpad\"";
    test::StubDesktop desktop(test::Pidof::sway);
    // The trackpoint is listed as a pointer, so no command may name it; the exact list at the end
    // would show one.
    desktop.stub("swaymsg", "[{\"identifier\": " + keyboard +
                                ", \"type\": \"keyboard\"}, {\"identifier\": " + touchpad +
                                ", \"type\": \"touchpad\"}, {\"identifier\": \"2:10:TPPS/2_Elan_TrackPoint\", "
                                "\"type\": \"pointer\"}]");
    const test::ProcessName compositor_is_sway("sway"); // the test compositor runs in this process
    const test::TestCompositor compositor(test::one_head(), desktop.wayland_socket());
    test::SwitchBed bed;
    bed.add(9, false);
    std::vector<std::string> env = bed.env();
    env.push_back(desktop.wayland_display());
    // Upright at first: only the mode can switch them.
    RunningProcess daemon(desktop.command(
        {"--sleep", "5", "--tablet-mode-only", "--disable-keyboard", "--tablet-mode-source", "switch"}, env));
    // Each change of mode gives one command for the keyboard and one for the touchpad, so the
    // total goes from 2 at start-up to 4 in tablet mode.
    ASSERT_TRUE(wait_until([&] { return input_commands(desktop).size() == 2; })) << daemon.err_so_far();
    bed.flip(9, true);
    ASSERT_TRUE(wait_until([&] { return input_commands(desktop).size() == 4; })) << daemon.err_so_far();
    // A turn in tablet mode leaves them as the mode has them.
    desktop.sensor().left();
    // Transform 1 is the turn for left. Waiting for it makes sure the turn has happened before the
    // commands are compared.
    ASSERT_TRUE(wait_until([&] { return compositor.transform_of("eDP-1") == 1; })) << daemon.err_so_far();
    daemon.send_signal(SIGTERM);
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.signal, SIGTERM);
    // Six commands in all: the turn added none, and the last pair switches both devices on at the
    // end although the mode is still tablet.
    EXPECT_THAT(input_commands(desktop),
                ElementsAre(keyboard + " enabled", touchpad + " enabled", keyboard + " disabled",
                            touchpad + " disabled", keyboard + " enabled", touchpad + " enabled"));
}

} // namespace
} // namespace tavo
