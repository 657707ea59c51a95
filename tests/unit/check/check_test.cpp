// SPDX-License-Identifier: MIT
#include "check/check.hpp"

#include "check/display_check.hpp"
#include "control/control_socket.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace tavo {
namespace {

namespace fs = std::filesystem;

// The three verdicts are reached in turn in one runtime folder: ok while it is private and has no
// socket, fail while a daemon listens there, warning once the folder is open to others or not
// given. Each step starts from what the one before left behind, so their order matters.
TEST(CheckControlSocket, FailsOnlyWhereARunWouldNotStart) {
    const test::TempDir dir;
    const fs::path runtime = dir / "run";
    // create_directory makes a folder whose mode depends on the umask, so the mode the check is to
    // judge is set explicitly.
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    Settings settings;
    // A default Settings is expected to lead to the eDP-1 socket, in a tavo folder that does not
    // exist yet.
    const std::string socket = (runtime / "tavo" / "eDP-1.socket").string();

    auto lines = check_control_socket(settings, runtime.c_str());
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].verdict, CheckVerdict::ok) << lines[0].found;
    EXPECT_NE(lines[0].found.find("tavo would listen on " + socket), std::string::npos) << lines[0].found;
    // Nothing made: the tavo folder comes with a run.
    EXPECT_FALSE(fs::exists(runtime / "tavo"));

    // A daemon already listening there: a second would not start.
    fs::create_directory(runtime / "tavo");
    ::chmod((runtime / "tavo").c_str(), 0700);
    {
        // The socket must stay open while the check looks; the end of the block closes it, so the
        // warnings below come from the folder alone.
        OpenedSocket live = ControlSocket::open(socket, "eDP-1");
        ASSERT_TRUE(std::holds_alternative<ControlSocket>(live));
        lines = check_control_socket(settings, runtime.c_str());
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_EQ(lines[0].verdict, CheckVerdict::fail) << lines[0].found;
        EXPECT_NE(lines[0].found.find("runs already"), std::string::npos) << lines[0].found;
    }

    // Without a usable runtime folder a run goes on without control.
    ::chmod(runtime.c_str(), 0755);
    // The cast gives both elements one type, without which the braced list could not be deduced.
    // The null pointer stands for a variable that is not set.
    for (const char* folder : {static_cast<const char*>(nullptr), runtime.c_str()}) {
        lines = check_control_socket(settings, folder);
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_EQ(lines[0].verdict, CheckVerdict::warning) << lines[0].found;
    }
}

TEST(CheckTabletMode, TellsTheSourceAndTheModeNowAndFailsOnlyWhenAsked) {
    const test::TempDir dir;
    fs::create_directories(dir / "input");
    fs::create_directories(dir / "class");
    // Both folders exist but hold nothing, so no switch can be found and the hinge is the only
    // possible source.
    const InputPaths no_switches{(dir / "input").string(), (dir / "class").string()};
    const test::FakeSensor screen(dir / "sys", 0);
    screen.normal();
    // The hinge shares the sys folder with the screen's sensor, under index 1 beside the screen's
    // 0.
    const test::FakeHinge hinge(dir / "sys", 1, test::FakeHinge::Kind::cros_ec);
    const struct {
        bool tablet_mode_only;
        int degrees; ///< -1: no hinge sensor
        CheckVerdict verdict;
        std::string found_end;
    } cases[] = {
        {true, 230, CheckVerdict::ok, "230 degrees, tablet now"},
        {true, 100, CheckVerdict::ok, "100 degrees, laptop now"},
        {false, 230, CheckVerdict::ok, "230 degrees, tablet now"},
        // The EC's "cannot tell": a run keeps laptop mode.
        {true, 500, CheckVerdict::ok, "no angle now (a run keeps laptop mode until there is one)"},
        {true, -1, CheckVerdict::fail, ""},
        {false, -1, CheckVerdict::ok, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.degrees) + (c.tablet_mode_only ? " with" : " without"));
        Settings settings;
        settings.tablet_mode_only = c.tablet_mode_only;
        // With its last character replaced by 0 the pattern matches the screen's sensor alone,
        // which hides the hinge at index 1 without removing it. The angle of 500 from the row
        // before is still there and must have no effect.
        settings.device =
            c.degrees < 0 ? screen.pattern().substr(0, screen.pattern().size() - 1) + "0" : screen.pattern();
        if (c.degrees >= 0) {
            hinge.angle(c.degrees);
        }
        const auto lines = check_tablet_mode(settings, no_switches);
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_EQ(lines[0].verdict, c.verdict) << lines[0].found;
        EXPECT_TRUE(lines[0].found.ends_with(c.found_end)) << lines[0].found;
        // The prefix depends on the setting alone, not on the verdict or on whether a hinge was
        // found.
        EXPECT_EQ(lines[0].found.starts_with("not asked for"), !c.tablet_mode_only) << lines[0].found;
        // A remedy comes with a failure and only then.
        EXPECT_EQ(lines[0].todo.empty(), c.verdict == CheckVerdict::ok) << lines[0].todo;
    }
}

// The texts in the code and in docs/recipes.md are compared, so a change to one needs the same
// change in the other.
TEST(TouchRecipe, TheLinesToAddAreTheTestedRecipesWordForWord) {
    const std::string recipes = test::read_file(fs::path(TAVO_SOURCE_DIR) / "docs" / "recipes.md");
    const std::string hook = touch_recipe("Hyprland", "eDP-1").todo;
    // Takes everything from the command to the end of the text; were the command missing, substr
    // would throw and fail the test.
    const std::string hook_line = hook.substr(hook.find("exec-once = "));
    // The two spaces are the document's indentation, and the line feed makes sure that nothing
    // follows the command on its line.
    EXPECT_NE(recipes.find("  " + hook_line + "\n"), std::string::npos) << hook_line;
    const std::string sway = touch_recipe("sway", "eDP-1").found;
    for (const char* line : {"input type:touch map_to_output eDP-1", "input type:tablet_tool map_to_output eDP-1"}) {
        EXPECT_NE(sway.find(line), std::string::npos) << sway;
        EXPECT_NE(recipes.find(std::string("  ") + line + "\n"), std::string::npos) << line;
    }
}

TEST(BuiltInOutput, PrefersThePanelsNamesElseTheOnlyOutput) {
    const struct {
        std::vector<std::string> outputs;
        std::string built_in;
    } cases[] = {
        {{"HDMI-A-1", "DSI-1"}, "DSI-1"},
        {{"DP-1", "eDP-2", "LVDS-1"}, "eDP-2"},
        {{"HEADLESS-1"}, "HEADLESS-1"},
        {{"HDMI-A-1", "DP-1"}, ""},
        {{}, ""},
    };
    // A panel's name wins even when listed after an external output, as DSI-1 after HDMI-A-1. A
    // lone output is taken whatever its name, but two external ones give no answer rather than a
    // guess.
    for (const auto& c : cases) {
        EXPECT_EQ(built_in_output(c.outputs), c.built_in) << testing::PrintToString(c.outputs);
    }
}

} // namespace
} // namespace tavo
