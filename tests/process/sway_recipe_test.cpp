// SPDX-License-Identifier: MIT
// The way to tablet mode that needs no permission: sway's own bindswitch
// lines with tavoctl, as the recipes and tavo(1) give them. Real sway checks
// them; the commands they run lock and unlock a running daemon.
#include "stub_desktop.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::ProcessResult;
using test::RunningProcess;
using test::wait_until;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// The bindswitch lines of a document, with the man page's "\-" as "-".
std::vector<std::string> bindings_in(const fs::path& document) {
    std::vector<std::string> lines;
    std::ifstream in(document);
    for (std::string line; std::getline(in, line);) {
        line = std::regex_replace(line, std::regex(R"(\\-)"), "-");
        if (const auto start = line.find("bindswitch ");
            start != std::string::npos && line.find_first_not_of(' ') == start) {
            lines.push_back(line.substr(start));
        }
    }
    return lines;
}

TEST(RealSwayRecipe, TheBindingsAreValidForSwayAndLockAndUnlockTheDaemon) {
    const auto recipes = bindings_in(RECIPES_PATH);
    ASSERT_THAT(recipes, ElementsAre("bindswitch --reload --locked tablet:off exec tavoctl lock normal",
                                     "bindswitch --reload --locked tablet:on exec tavoctl unlock"));
    EXPECT_EQ(bindings_in(fs::path(TAVO_SOURCE_DIR) / "packaging/tavo.1"), recipes);

    // sway reads the configuration and says whether it holds.
    if (::access("/usr/bin/sway", X_OK) != 0) {
        GTEST_SKIP() << "sway is not installed (scripts/install-deps installs it)";
    }
    const ProcessResult validated = test::validate_sway_config(recipes);
    EXPECT_EQ(validated.exit_status, 0) << validated.err;

    // What sway runs at each switch change, against a running daemon.
    const test::StubDesktop desktop;
    desktop.sensor().left();
    RunningProcess daemon(desktop.command({"-s", "30"}, {"XDG_RUNTIME_DIR=" + desktop.runtime_dir().string(),
                                                         "XDG_STATE_HOME=" + (desktop.root() / "state").string()}));
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() == 1; })) << daemon.err_so_far();
    const auto run_binding = [&](const std::string& binding) {
        const std::string command = binding.substr(binding.find(" exec ") + 6);
        return test::run_command({{"/bin/sh", "-c", command},
                                  {"PATH=" + fs::path(TAVOCTL_BINARY).parent_path().string() + ":/usr/bin:/bin",
                                   "XDG_RUNTIME_DIR=" + desktop.runtime_dir().string()}});
    };
    // Recorded by the stub is not yet turned: a lock during the turn would
    // wait for its end.
    ASSERT_TRUE(wait_until([&] {
        return run_binding("x exec tavoctl status")
            .out.ends_with("unlocked, x11, pid " + std::to_string(daemon.pid()) + "\n");
    }));
    const ProcessResult laptop = run_binding(recipes[0]);
    EXPECT_EQ(laptop.exit_status, 0) << laptop.err;
    EXPECT_THAT(laptop.out, HasSubstr("normal (normal), locked"));
    desktop.sensor().right();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_THAT(desktop.rotations(), ElementsAre("left", "normal"));
    const ProcessResult tablet = run_binding(recipes[1]);
    EXPECT_EQ(tablet.exit_status, 0) << tablet.err;
    EXPECT_TRUE(wait_until([&] { return desktop.rotations().size() == 3; })) << daemon.err_so_far();
    EXPECT_THAT(desktop.rotations(), ElementsAre("left", "normal", "right"));
}

} // namespace
} // namespace tavo
