// SPDX-License-Identifier: MIT
// The recipes for touch and pen to follow the screen: the Hyprland
// hook, run by the daemon at each turn with a recording hyprctl, and sway's
// map_to_output lines, checked by real sway.
#include "compositor_requests.hpp"
#include "stub_desktop.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::ProcessResult;
using test::RunningProcess;
using test::wait_until;
using ::testing::ElementsAre;

/// The lines of the recipes that begin (after blanks) with `start`, from there on.
std::vector<std::string> recipe_lines(const std::string& start) {
    std::vector<std::string> lines;
    std::ifstream in(RECIPES_PATH);
    for (std::string line; std::getline(in, line);) {
        if (const auto at = line.find(start); at != std::string::npos && line.find_first_not_of(' ') == at) {
            lines.push_back(line.substr(at));
        }
    }
    return lines;
}

TEST(HyprlandRecipe, TheHookSetsTouchAndTabletToTheScreensTransformAtEachTurn) {
    const auto lines = recipe_lines("exec-once = tavo ");
    ASSERT_EQ(lines.size(), 1U);
    const std::string& line = lines.front();
    const auto open = line.find("--hooks '");
    ASSERT_NE(open, std::string::npos) << line;
    const std::string hook = line.substr(open + 9, line.rfind('\'') - open - 9);

    const test::StubDesktop desktop(test::Pidof::nothing);
    test::TestCompositor compositor(test::one_head(), desktop.wayland_socket());
    desktop.stub("hyprctl");
    RunningProcess daemon(desktop.wayland_command({"--hooks", hook}));
    const struct {
        const char* posture;
        std::int32_t transform;
    } turns[] = {{"left", 1}, {"inverted", 2}, {"right", 3}, {"normal", 0}};
    test::Invocations expected;
    for (const auto& turn : turns) {
        SCOPED_TRACE(turn.posture);
        desktop.sensor().hold(turn.posture);
        const std::string value = std::to_string(turn.transform);
        expected.push_back({"hyprctl", "keyword", "input:touchdevice:transform", value});
        expected.push_back({"hyprctl", "keyword", "input:tablet:transform", value});
        ASSERT_TRUE(wait_until([&] { return desktop.calls_of("hyprctl").size() == expected.size(); }))
            << daemon.err_so_far();
        EXPECT_EQ(compositor.transform_of("eDP-1"), turn.transform);
    }
    EXPECT_EQ(desktop.calls_of("hyprctl"), expected);
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "");
}

TEST(RealSwayTouchRecipe, TheMapToOutputLinesAreValidForSway) {
    const auto lines = recipe_lines("input type:");
    ASSERT_THAT(lines,
                ElementsAre("input type:touch map_to_output eDP-1", "input type:tablet_tool map_to_output eDP-1"));
    if (::access("/usr/bin/sway", X_OK) != 0) {
        GTEST_SKIP() << "sway is not installed (scripts/install-deps installs it)";
    }
    // A line sway does not know shows that --validate would tell.
    for (const bool broken : {false, true}) {
        SCOPED_TRACE(broken ? "a misspelt line" : "the recipes' lines");
        std::vector<std::string> config = lines;
        if (broken) {
            config.emplace_back("input type:touch map_to_outputs eDP-1");
        }
        const ProcessResult validated = test::validate_sway_config(config);
        EXPECT_EQ(validated.exit_status, broken ? 1 : 0) << validated.err;
    }
}

} // namespace
} // namespace tavo
