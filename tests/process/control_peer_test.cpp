// SPDX-License-Identifier: MIT
// The lock on real peers: the daemon on headless phoc, observed with
// wlr-randr, and a real waybar on phoc running the recipes' module, its bar
// captured with grim: the icon changes with the lock.
#include "real_peers.hpp"
#include "stub_desktop.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <thread>

namespace tavo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProcessResult;
using test::RunningProcess;
using test::wait_until;

/// phoc as the screen and tavo on it, with tavoctl beside; skipped when a
/// peer cannot start here.
class RealControl : public testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = test::missing_program({"phoc", "wlr-randr", "grim", "waybar"})) {
            GTEST_SKIP() << *missing << " is not installed";
        }
        try {
            phoc_ = std::make_unique<test::Phoc>();
        } catch (const std::exception& error) {
            GTEST_SKIP() << "phoc could not start: " << error.what();
        }
        std::vector<std::string> env = phoc_->client_env();
        env.push_back("XDG_STATE_HOME=" + (desktop_.root() / "state").string());
        daemon_ = std::make_unique<RunningProcess>(desktop_.command({"--sleep", "20", "--display", "HEADLESS-1"}, env));
        ASSERT_TRUE(wait_until([&] { return tavoctl({"status"}).exit_status == 0; })) << daemon_->err_so_far();
    }

    [[nodiscard]] ProcessResult tavoctl(const std::vector<std::string>& args) const {
        test::Command command{{TAVOCTL_BINARY}, {"XDG_RUNTIME_DIR=" + phoc_->runtime_dir().string()}, 20s};
        command.argv.insert(command.argv.end(), args.begin(), args.end());
        return test::run_command(command);
    }
    [[nodiscard]] std::string status_line(const std::string& orientation, const std::string& label,
                                          const std::string& lock) const {
        return "HEADLESS-1: " + orientation + " (" + label + "), " + lock + ", wlroots, pid " +
               std::to_string(daemon_->pid()) + "\n";
    }

    test::StubDesktop desktop_{test::Pidof::nothing};
    std::unique_ptr<test::Phoc> phoc_;
    std::unique_ptr<RunningProcess> daemon_;
};

TEST_F(RealControl, ALockHoldsPhocsScreenAndUnlockTurnsIt) {
    const ProcessResult locked = tavoctl({"lock", "left"});
    EXPECT_EQ(locked.out, status_line("left", "270", "locked")) << locked.err;
    EXPECT_EQ(phoc_->transform(), "90");
    desktop_.sensor().right();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(phoc_->transform(), "90") << "locked: the tilt is not followed";
    EXPECT_EQ(tavoctl({"unlock"}).exit_status, 0);
    EXPECT_TRUE(wait_until([&] { return phoc_->transform() == "270"; }));
    EXPECT_EQ(tavoctl({"status"}).out, status_line("right", "90", "unlocked"));

    // Restarted on a screen someone turned meanwhile, a remembered lock
    // turns it back.
    EXPECT_EQ(tavoctl({"lock", "inverted"}).exit_status, 0);
    daemon_->send_signal(SIGKILL);
    daemon_->wait();
    phoc_->set_transform("normal");
    std::vector<std::string> env = phoc_->client_env();
    env.push_back("XDG_STATE_HOME=" + (desktop_.root() / "state").string());
    daemon_ = std::make_unique<RunningProcess>(desktop_.command({"--sleep", "20", "--display", "HEADLESS-1"}, env));
    EXPECT_TRUE(wait_until([&] { return tavoctl({"status"}).out == status_line("inverted", "inverted", "locked"); }))
        << daemon_->err_so_far();
    EXPECT_EQ(phoc_->transform(), "180");
    EXPECT_EQ(daemon_->err_so_far(), "");
}

/// The waybar module, copied from the recipes themselves.
std::string recipe_module() {
    const std::string recipes = test::read_file(RECIPES_PATH);
    const std::size_t start = recipes.find("\"custom/rotation\": {");
    const std::size_t end = recipes.find("\n}\n", start);
    if (start == std::string::npos || end == std::string::npos) {
        return {};
    }
    return recipes.substr(start, end + 2 - start);
}

TEST_F(RealControl, WaybarsIconFollowsTheLock) {
    const std::string module = recipe_module();
    ASSERT_FALSE(module.empty()) << "no \"custom/rotation\" module in " RECIPES_PATH;
    const fs::path home = desktop_.root() / "home";
    fs::create_directories(home / ".config/waybar");
    test::write_file(home / ".config/waybar/config", "{\"layer\": \"top\", \"position\": \"top\", \"height\": 30,\n"
                                                     " \"modules-left\": [\"custom/rotation\"],\n " +
                                                         module + "}\n");
    std::vector<std::string> env = phoc_->client_env();
    env.push_back("HOME=" + home.string());
    // tavoctl as waybar finds it: on PATH, through a wrapper that keeps a
    // copy of the lines the module gets, so that the test knows when the
    // first one is there.
    const fs::path wrappers = desktop_.root() / "waybar-bin";
    const fs::path module_lines = desktop_.root() / "module-lines";
    test::write_script(wrappers, "tavoctl",
                       "'" + std::string(TAVOCTL_BINARY) + "' \"$@\" | tee -a '" + module_lines.string() + "'\n");
    env.push_back("PATH=" + wrappers.string() + ":/usr/bin:/bin");
    RunningProcess waybar(test::Command{{"waybar"}, env});

    const fs::path shots = desktop_.root() / "shots";
    fs::create_directory(shots);
    int taken = 0;
    // The bar's strip, as PNG bytes; grim writes the same bytes for the same
    // pixels.
    const auto bar = [&] {
        const fs::path file = shots / (std::to_string(++taken) + ".png");
        test::Command grim{{"grim", "-g", "0,0 1280x30", file.string()}, phoc_->client_env(), 10s};
        grim.env.push_back("PATH=/usr/bin:/bin");
        const ProcessResult result = test::run_command(grim);
        return result.exit_status == 0 ? test::read_file(file) : std::string{};
    };
    std::string empty_bar;
    // Waybar draws its bar, then the module's first line.
    ASSERT_TRUE(wait_until([&] { return !bar().empty(); }, 20s)) << waybar.err_so_far();
    ASSERT_TRUE(wait_until([&] { return test::read_file(module_lines).find('\n') != std::string::npos; }, 20s))
        << waybar.err_so_far();
    // The line has reached waybar: the unlocked picture is the one that then
    // stays the same.
    std::string unlocked;
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string before = bar();
            std::this_thread::sleep_for(300ms);
            unlocked = bar();
            return !unlocked.empty() && unlocked == before;
        },
        20s));
    ASSERT_EQ(tavoctl({"lock"}).exit_status, 0);
    std::string locked;
    EXPECT_TRUE(wait_until([&] { return (locked = bar()) != unlocked && !locked.empty(); }, 10s))
        << "the bar did not change when rotation was locked: " << waybar.err_so_far();
    ASSERT_EQ(tavoctl({"unlock"}).exit_status, 0);
    EXPECT_TRUE(wait_until([&] { return bar() == unlocked; }, 10s)) << "the bar did not show unlocked again";
    // The two icons are different pictures, not one picture and an empty bar.
    EXPECT_NE(locked, unlocked);
}

} // namespace
} // namespace tavo
