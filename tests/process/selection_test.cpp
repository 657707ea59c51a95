// Which backend the daemon picks, with real compositors and the real pidof
// (these tests hold the pidof lock, so no other test runs a sway meanwhile).
// Each backend shows itself by the programs it runs: swaymsg for sway, the
// screen turning on phoc for wlroots, xrandr for X11.
#include "real_peers.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

namespace tavo {
namespace {

using test::Command;
using test::FakeSensor;
using test::ProcessResult;
using test::read_invocations;
using test::run_command;
using test::RunningProcess;
using test::TempDir;
using test::wait_until;
using ::testing::ElementsAre;
using Invocations = std::vector<std::vector<std::string>>;

bool real_pidof_finds(const std::string& name) {
    return !run_command(Command{{"pidof", name}, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"}}).out.empty();
}

class Selection : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = test::missing_program({"phoc", "weston", "wlr-randr", "setpriv", "pidof"})) {
            GTEST_SKIP() << *missing << " is not installed";
        }
        std::filesystem::create_directories(bin_());
        // A swaymsg that only records, for a backend that must not run it.
        test::write_recording_stub(bin_(), "swaymsg", log_("swaymsg"), R"([{"identifier":"kb","type":"keyboard"}])");
    }

    [[nodiscard]] std::vector<std::string> env_for(const test::Compositor& compositor) const {
        std::vector<std::string> env = compositor.client_env();
        env.push_back(test::path_with(bin_()));
        return env;
    }

    [[nodiscard]] std::vector<std::string> tavo(std::vector<std::string> args) const {
        args.insert(args.begin(), {TAVO_BINARY, "--device", sensor_.pattern()});
        return args;
    }

    [[nodiscard]] Invocations calls_of(const std::string& program) const {
        return std::filesystem::exists(log_(program)) ? read_invocations(log_(program)) : Invocations{};
    }

    [[nodiscard]] std::filesystem::path bin_() const { return dir_ / "bin"; }
    [[nodiscard]] std::filesystem::path log_(const std::string& program) const { return dir_ / (program + ".log"); }

    TempDir dir_;
    FakeSensor sensor_{dir_ / "iio"};
};

TEST_F(Selection, PhocWithoutSwayIsPlainWlroots) {
    ASSERT_FALSE(real_pidof_finds("sway")) << "a sway process runs on this machine";
    const test::Phoc phoc;
    sensor_.left();
    const auto rotated = dir_ / "rotated";
    RunningProcess daemon(
        Command{tavo({"-k", "-d", "HEADLESS-1", "-s", "20", "-h", "touch " + rotated.string()}), env_for(phoc)});
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(rotated); })) << daemon.err_so_far();
    EXPECT_EQ(phoc.transform(), "90");
    daemon.send_signal(SIGTERM);
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(calls_of("swaymsg"), ElementsAre());
}

TEST_F(Selection, AProcessNamedSwayMakesItSwayWhateverTheSocket) {
    // Not sway at all: a sleep under that name, beside phoc's socket.
    std::filesystem::copy_file("/bin/sleep", dir_ / "sway");
    RunningProcess fake_sway(Command{{(dir_ / "sway").string(), "600"}, {}});
    ASSERT_TRUE(wait_until([] { return real_pidof_finds("sway"); }));
    const test::Phoc phoc;
    sensor_.left();
    const ProcessResult result = run_command(Command{tavo({"-k", "-d", "HEADLESS-1", "--oneshot"}), env_for(phoc)});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_THAT(calls_of("swaymsg"), ElementsAre(ElementsAre("swaymsg", "-t", "get_inputs", "--raw"),
                                                 ElementsAre("swaymsg", "input", "\"kb\"", "events", "disabled")));
    EXPECT_EQ(phoc.transform(), "90");
}

TEST_F(Selection, NoOutputManagementAndNoXServerEndsBeforeTheSensorIsSought) {
    ASSERT_FALSE(real_pidof_finds("Xorg") || real_pidof_finds("X")) << "an X server runs on this machine";
    const test::Weston weston;
    // No sensor under this pattern: had it been sought first, the error would say so.
    const ProcessResult result =
        run_command(Command{{TAVO_BINARY, "--device", (dir_ / "none*").string(), "-k", "--oneshot"}, env_for(weston)});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: \"Unable to find supported Xorg process or wayland compositor: "
                          "Compositor does not support wlr_output_management_v1..\"\n");
    EXPECT_THAT(calls_of("swaymsg"), ElementsAre());
}

TEST_F(Selection, NoOutputManagementWithAnXServerIsX11) {
    const test::Weston weston;
    test::write_recording_stub(bin_(), "pidof", log_("pidof"), "4242\n");
    test::write_recording_stub(bin_(), "xrandr", log_("xrandr"),
                               "eDP-1 connected primary 1920x1080+0+0 (normal left inverted right x axis y axis) "
                               "309mm x 174mm\n");
    test::write_recording_stub(bin_(), "xinput", log_("xinput"));
    sensor_.left();
    const ProcessResult result = run_command(Command{tavo({"-k", "-i", "touch", "--oneshot"}), env_for(weston)});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // The first probe answered: no "X" probe, and never one for sway.
    EXPECT_THAT(calls_of("pidof"), ElementsAre(ElementsAre("pidof", "Xorg")));
    EXPECT_THAT(calls_of("xrandr"), ElementsAre(ElementsAre("xrandr"), ElementsAre("xrandr", "-o", "left")));
    EXPECT_EQ(calls_of("xinput").size(), 1U);
    EXPECT_THAT(calls_of("swaymsg"), ElementsAre());
}

} // namespace
} // namespace tavo
