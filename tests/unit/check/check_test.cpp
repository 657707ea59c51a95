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

TEST(CheckControlSocket, FailsOnlyWhereARunWouldNotStart) {
    const test::TempDir dir;
    const fs::path runtime = dir / "run";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    Settings settings;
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
        OpenedSocket live = ControlSocket::open(socket, "eDP-1");
        ASSERT_TRUE(std::holds_alternative<ControlSocket>(live));
        lines = check_control_socket(settings, runtime.c_str());
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_EQ(lines[0].verdict, CheckVerdict::fail) << lines[0].found;
        EXPECT_NE(lines[0].found.find("runs already"), std::string::npos) << lines[0].found;
    }

    // Without a usable runtime folder a run goes on without control.
    ::chmod(runtime.c_str(), 0755);
    for (const char* folder : {static_cast<const char*>(nullptr), runtime.c_str()}) {
        lines = check_control_socket(settings, folder);
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_EQ(lines[0].verdict, CheckVerdict::warning) << lines[0].found;
    }
}

TEST(TouchRecipe, TheLinesToAddAreTheTestedRecipesWordForWord) {
    const std::string recipes = test::read_file(fs::path(TAVO_SOURCE_DIR) / "docs" / "recipes.md");
    const std::string hook = touch_recipe("Hyprland", "eDP-1").todo;
    const std::string hook_line = hook.substr(hook.find("exec-once = "));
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
    for (const auto& c : cases) {
        EXPECT_EQ(built_in_output(c.outputs), c.built_in) << testing::PrintToString(c.outputs);
    }
}

} // namespace
} // namespace tavo
