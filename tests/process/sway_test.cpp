// SPDX-License-Identifier: MIT
// The sway backend against a real sway: phoc, run under the name sway, is the
// screen (sway 1.7 reports its headless output as disabled over output
// management), sway answers the keyboard commands, wtype is its keyboard. A PATH shim
// logs every swaymsg argument vector before running the real one, whose
// answers to the keyboard commands land on the daemon's standard output.
#include "real_peers.hpp"
#include "stub_desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

namespace tavo {
namespace {

using test::Invocations;
using test::ProcessResult;
using test::RunningProcess;
using test::wait_until;
using ::testing::ElementsAre;

const std::vector<std::string> listing{"swaymsg", "-t", "get_inputs", "--raw"};

std::vector<std::string> keyboard(const std::string& word) {
    // Quotation marks included: the compact JSON text of the identifier.
    return {"swaymsg", "input", "\"0:0:virtual_keyboard\"", "events", word};
}

class RealSway : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = test::missing_program({"phoc", "sway", "swaymsg", "wtype", "wlr-randr", "setpriv"})) {
            GTEST_SKIP() << *missing << " is not installed";
        }
        phoc_ = std::make_unique<test::Phoc>("sway");
        sway_ = std::make_unique<test::Sway>();
        keyboard_ = std::make_unique<test::VirtualKeyboard>(*sway_);
        desktop_.script("swaymsg", desktop_.record("swaymsg \"$@\"") + "\nexec /usr/bin/swaymsg \"$@\"\n");
    }

    /// tavo on phoc's screen with sway's IPC, polling every 20 ms.
    std::unique_ptr<RunningProcess> start_tavo(std::vector<std::string> args) {
        args.insert(args.begin(), {"-d", "HEADLESS-1", "-s", "20"});
        std::vector<std::string> env = phoc_->client_env();
        env.push_back("SWAYSOCK=" + sway_->ipc_socket().string());
        return std::make_unique<RunningProcess>(desktop_.command(args, env));
    }

    [[nodiscard]] Invocations swaymsg_calls() const { return desktop_.calls_of("swaymsg"); }

    bool wait_for_calls(std::size_t count) {
        return wait_until([&] { return swaymsg_calls().size() >= count; });
    }

    void forget_calls() const { desktop_.clear_log(); }

    test::StubDesktop desktop_{test::Pidof::real};
    const test::FakeSensor& sensor_ = desktop_.sensor();
    std::unique_ptr<test::Phoc> phoc_;
    std::unique_ptr<test::Sway> sway_;
    std::unique_ptr<test::VirtualKeyboard> keyboard_;
};

TEST_F(RealSway, KeyboardsFollowThePosture) {
    sensor_.left();
    auto tavo = start_tavo({"-k"});
    ASSERT_TRUE(wait_for_calls(2)) << tavo->err_so_far();
    EXPECT_EQ(phoc_->transform(), "90");
    sensor_.normal();
    ASSERT_TRUE(wait_for_calls(4)) << tavo->err_so_far();
    EXPECT_EQ(phoc_->transform(), "normal");

    tavo->send_signal(SIGTERM);
    const ProcessResult result = tavo->wait();
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, "");
    // Back at normal the keyboards are on: stopping sends nothing more.
    EXPECT_THAT(swaymsg_calls(), ElementsAre(listing, keyboard("disabled"), listing, keyboard("enabled")));
    // sway's answers are read by the daemon, not passed on; one that refused
    // a keyboard would be a warning on standard error.
    EXPECT_EQ(result.out, "");
}

TEST_F(RealSway, StoppingInATabletPostureSwitchesTheKeyboardsBackOn) {
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        phoc_->set_transform("normal");
        forget_calls();
        sensor_.inverted();
        auto tavo = start_tavo({"--disable-keyboard"});
        ASSERT_TRUE(wait_for_calls(2)) << tavo->err_so_far();
        tavo->send_signal(signal_number);
        const ProcessResult result = tavo->wait();
        EXPECT_EQ(result.signal, signal_number);
        EXPECT_EQ(result.err, "");
        EXPECT_THAT(swaymsg_calls(), ElementsAre(listing, keyboard("disabled"), listing, keyboard("enabled")))
            << signal_number;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(phoc_->transform(), "180");
    }
}

TEST_F(RealSway, AFatalFailureInATabletPostureSwitchesTheKeyboardsBackOnFirst) {
    sensor_.left();
    auto tavo = start_tavo({"--disable-keyboard"});
    ASSERT_TRUE(wait_for_calls(2)) << tavo->err_so_far();
    // Not UTF-8: a sensor that cannot be read (one that went is waited for).
    test::write_file(sensor_.axis_file('y'), "\xff\n");
    const ProcessResult result = tavo->wait();
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.err, "Failed to read accelerometer file " + sensor_.axis_file('y').string() +
                              ": stream did not contain valid UTF-8\n");
    EXPECT_THAT(swaymsg_calls(), ElementsAre(listing, keyboard("disabled"), listing, keyboard("enabled")));
    EXPECT_EQ(result.out, "");
}

TEST_F(RealSway, OneshotLeavesATabletPostureKeyboardOff) {
    sensor_.right();
    const ProcessResult result = start_tavo({"-k", "--oneshot"})->wait();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_THAT(swaymsg_calls(), ElementsAre(listing, keyboard("disabled")));
    EXPECT_EQ(phoc_->transform(), "270");
}

} // namespace
} // namespace tavo
