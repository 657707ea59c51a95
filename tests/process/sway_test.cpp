// The sway backend against a real sway: phoc is the screen (sway 1.7 reports
// its headless output as disabled over output management), sway answers
// `pidof sway` and the keyboard commands, wtype is its keyboard. A PATH shim
// logs every swaymsg argument vector before running the real one, whose
// answers to the keyboard commands land on the daemon's standard output.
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
using test::RunningProcess;
using test::TempDir;
using test::wait_until;
using ::testing::ElementsAre;
using Invocations = std::vector<std::vector<std::string>>;

const std::vector<std::string> listing{"swaymsg", "-t", "get_inputs", "--raw"};

std::vector<std::string> keyboard(const std::string& word) {
    // Quotation marks included: the compact JSON text of the identifier.
    return {"swaymsg", "input", "\"0:0:virtual_keyboard\"", "events", word};
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

class RealSway : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = test::missing_program({"phoc", "sway", "swaymsg", "wtype", "wlr-randr", "setpriv"})) {
            GTEST_SKIP() << *missing << " is not installed";
        }
        phoc_ = std::make_unique<test::Phoc>();
        sway_ = std::make_unique<test::Sway>();
        keyboard_ = std::make_unique<test::VirtualKeyboard>(*sway_);
        test::write_script(bin_(), "swaymsg",
                           "printf '%s\\0' swaymsg \"$@\" >> '" + log_().string() + "'\nprintf '\\036' >> '" +
                               log_().string() + "'\nexec /usr/bin/swaymsg \"$@\"\n");
    }

    /// tavo on phoc's screen with sway's IPC, polling every 20 ms.
    std::unique_ptr<RunningProcess> start_tavo(std::vector<std::string> args) {
        args.insert(args.begin(), {TAVO_BINARY, "--device", sensor_.pattern(), "-d", "HEADLESS-1", "-s", "20"});
        std::vector<std::string> env = phoc_->client_env();
        env.push_back(test::path_with(bin_()));
        env.push_back("SWAYSOCK=" + sway_->ipc_socket().string());
        return std::make_unique<RunningProcess>(Command{args, env});
    }

    [[nodiscard]] Invocations swaymsg_calls() const {
        return std::filesystem::exists(log_()) ? read_invocations(log_()) : Invocations{};
    }

    bool wait_for_calls(std::size_t count) {
        return wait_until([&] { return swaymsg_calls().size() >= count; });
    }

    void forget_calls() const { std::filesystem::remove(log_()); }

    [[nodiscard]] std::filesystem::path bin_() const { return dir_ / "bin"; }
    [[nodiscard]] std::filesystem::path log_() const { return dir_ / "swaymsg.log"; }

    TempDir dir_;
    FakeSensor sensor_{dir_ / "iio"};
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
    // sway's own answers, one per keyboard command.
    EXPECT_EQ(count_of(result.out, "\"success\": true"), 2U) << result.out;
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
        EXPECT_EQ(count_of(result.out, "\"success\": true"), 2U) << result.out;
        EXPECT_EQ(phoc_->transform(), "180");
    }
}

TEST_F(RealSway, OneshotLeavesATabletPostureKeyboardOff) {
    sensor_.right();
    const ProcessResult result = start_tavo({"-k", "--oneshot"})->wait();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_THAT(swaymsg_calls(), ElementsAre(listing, keyboard("disabled")));
    EXPECT_EQ(phoc_->transform(), "270");
}

TEST_F(RealSway, WithoutDisableKeyboardSwaymsgNeverRuns) {
    sensor_.left();
    const auto rotated = dir_ / "rotated";
    auto tavo = start_tavo({"--hooks", "touch " + rotated.string()});
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(rotated); })) << tavo->err_so_far();
    EXPECT_EQ(phoc_->transform(), "90");
    tavo->send_signal(SIGTERM);
    const ProcessResult result = tavo->wait();
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, "");
    EXPECT_THAT(swaymsg_calls(), ElementsAre());
}

} // namespace
} // namespace tavo
