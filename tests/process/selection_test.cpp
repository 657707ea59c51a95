// SPDX-License-Identifier: MIT
// Which backend the daemon picks, with real compositors and the real pidof
// (these tests hold the pidof lock, so no other test runs a sway meanwhile).
// Each backend shows itself by the programs it runs: swaymsg for sway, the
// screen turning on phoc for wlroots, xrandr for X11.
#include "real_peers.hpp"
#include "stub_desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

namespace tavo {
namespace {

using test::Command;
using test::ProcessResult;
using test::run_command;
using test::RunningProcess;
using test::wait_until;
using ::testing::ElementsAre;
using Invocations = std::vector<std::vector<std::string>>;

bool real_pidof_finds(const std::string& name) {
    return !run_command(Command{{"pidof", name}, {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"}}).out.empty();
}

class RealPeerSelection : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = test::missing_program({"phoc", "weston", "wlr-randr", "setpriv", "pidof"})) {
            GTEST_SKIP() << *missing << " is not installed";
        }
        // A swaymsg that only records, for a backend that must not run it.
        desktop_.stub("swaymsg", R"([{"identifier":"kb","type":"keyboard"}])");
    }

    /// tavo with `args` on the fake sensor, as a client of `compositor`.
    [[nodiscard]] Command tavo(const std::vector<std::string>& args, const test::Compositor& compositor) const {
        return desktop_.command(args, compositor.client_env());
    }

    test::StubDesktop desktop_{test::Pidof::real};
    const test::FakeSensor& sensor_ = desktop_.sensor();
};

TEST_F(RealPeerSelection, PhocWithoutSwayIsPlainWlroots) {
    // Whatever else runs on the machine: phoc is at the other end of the socket.
    const test::Phoc phoc;
    sensor_.left();
    const auto rotated = desktop_.root() / "rotated";
    RunningProcess daemon(tavo({"-k", "-d", "HEADLESS-1", "-s", "20", "-h", "touch " + rotated.string()}, phoc));
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(rotated); })) << daemon.err_so_far();
    EXPECT_EQ(phoc.transform(), "90");
    daemon.send_signal(SIGTERM);
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(desktop_.calls_of("swaymsg"), ElementsAre());
}

TEST_F(RealPeerSelection, TheCompositorBehindTheSocketDecidesNotAProcessNamedSway) {
    // Not sway at all: a sleep under that name, beside phoc's socket.
    std::filesystem::copy_file("/bin/sleep", desktop_.root() / "sway");
    RunningProcess fake_sway(Command{{(desktop_.root() / "sway").string(), "600"}, {}});
    ASSERT_TRUE(wait_until([] { return real_pidof_finds("sway"); }));
    {
        const test::Phoc phoc;
        sensor_.left();
        const ProcessResult result = run_command(tavo({"-k", "-d", "HEADLESS-1", "--oneshot"}, phoc));
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(phoc.transform(), "90");
        EXPECT_THAT(desktop_.calls_of("swaymsg"), ElementsAre()) << "phoc's session takes the wlroots path";
    }
    // The same compositor started under the name sway is taken for sway.
    const test::Phoc phoc("sway");
    const ProcessResult result = run_command(tavo({"-k", "-d", "HEADLESS-1", "--oneshot"}, phoc));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(phoc.transform(), "90");
    EXPECT_THAT(desktop_.calls_of("swaymsg"),
                ElementsAre(ElementsAre("swaymsg", "-t", "get_inputs", "--raw"),
                            ElementsAre("swaymsg", "input", "\"kb\"", "events", "disabled")));
}

TEST_F(RealPeerSelection, NoOutputManagementAndNoXServerEndsBeforeTheSensorIsSought) {
    ASSERT_FALSE(real_pidof_finds("Xorg") || real_pidof_finds("X")) << "an X server runs on this machine";
    const test::Weston weston;
    // No sensor under this pattern: had it been sought first, the error would say so.
    const ProcessResult result =
        run_command(tavo({"--device", (desktop_.root() / "none*").string(), "-k", "--oneshot"}, weston));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: \"Unable to find supported Xorg process or wayland compositor: "
                          "Compositor does not support wlr_output_management_v1..\"\n");
    EXPECT_THAT(desktop_.calls_of("swaymsg"), ElementsAre());
}

TEST_F(RealPeerSelection, NoOutputManagementWithAnXServerIsX11) {
    const test::Weston weston;
    desktop_.stub("pidof", "4242\n");
    desktop_.set_listing(test::xrandr_panel_line("eDP-1", "") + "\n");
    desktop_.stub("xinput");
    sensor_.left();
    const ProcessResult result = run_command(tavo({"-k", "-i", "touch", "--oneshot"}, weston));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // The first probe answered: no "X" probe, and never one for sway.
    EXPECT_THAT(desktop_.calls_of("pidof"), ElementsAre(ElementsAre("pidof", "Xorg")));
    EXPECT_THAT(desktop_.calls_of("xrandr"), ElementsAre(ElementsAre("xrandr"), ElementsAre("xrandr", "-o", "left")));
    EXPECT_EQ(desktop_.calls_of("xinput").size(), 1U);
    EXPECT_THAT(desktop_.calls_of("swaymsg"), ElementsAre());
}

} // namespace
} // namespace tavo
