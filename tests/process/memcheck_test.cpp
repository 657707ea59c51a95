// SPDX-License-Identifier: MIT
// The X11 path under valgrind's memcheck: a oneshot with hooks, a continuous
// run through four rotations ended by a failed read, one ended by SIGTERM,
// and a start-up error. None may show a memory error or a leak; valgrind's
// --error-exitcode would turn one into status 99, and its log must say 0.
#include "stub_desktop.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::ProcessResult;
using test::RunningProcess;
using test::StubDesktop;

bool have_valgrind() {
    return ::access("/usr/bin/valgrind", X_OK) == 0;
}

/// The desktop's command for `args`, run under memcheck with its log in `log`.
test::Command under_memcheck(const StubDesktop& desktop, const std::vector<std::string>& args, const fs::path& log) {
    test::Command command = desktop.command(args);
    command.argv.insert(command.argv.begin(),
                        {"/usr/bin/valgrind", "--error-exitcode=99", "--leak-check=full",
                         "--errors-for-leak-kinds=definite,indirect,possible", "--log-file=" + log.string()});
    command.timeout = std::chrono::seconds(120);
    return command;
}

void expect_clean(const fs::path& log) {
    const std::string report = test::read_file(log);
    EXPECT_NE(report.find("ERROR SUMMARY: 0 errors from 0 contexts"), std::string::npos) << report;
    // Killed by a signal, what main still held is reachable, and that is all.
    if (report.find("All heap blocks were freed") == std::string::npos) {
        for (const char* kind : {"definitely lost: 0 bytes", "indirectly lost: 0 bytes", "possibly lost: 0 bytes"}) {
            EXPECT_NE(report.find(kind), std::string::npos) << report;
        }
    }
}

class Memcheck : public testing::Test {
protected:
    void SetUp() override {
        if (!have_valgrind()) {
            GTEST_SKIP() << "valgrind is not installed (scripts/install-deps installs it)";
        }
    }
    StubDesktop desktop;
    fs::path log = desktop.root() / "memcheck.log";
};

TEST_F(Memcheck, OneshotWithHooksAndTwoTouchscreens) {
    desktop.sensor().left();
    const ProcessResult result = test::run_command(under_memcheck(
        desktop, {"--oneshot", "-i", "pen", "finger", "-b", "true,true", "-h", "echo \"$ORIENTATION\""}, log));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // The hook's line alone: what the xrandr stub printed was captured.
    EXPECT_EQ(result.out, "270\n");
    EXPECT_EQ(desktop.rotations(), std::vector<std::string>{"left"});
    expect_clean(log);
}

TEST_F(Memcheck, ContinuousRunThroughFourRotationsAndASensorGoneAndBackEndedByAFailedRead) {
    RunningProcess daemon(under_memcheck(desktop, {"--sleep", "10", "-h", "true"}, log));
    std::vector<std::string> turns{"left", "inverted", "right", "normal"};
    for (std::size_t i = 0; i < turns.size(); ++i) {
        desktop.sensor().hold(turns[i]);
        ASSERT_TRUE(test::wait_until([&] { return desktop.rotations().size() == i + 1; }, std::chrono::seconds(60)));
    }
    // The sensor goes and comes back: its files released and opened anew.
    const fs::path folder = desktop.sensor().device_dir();
    fs::remove_all(folder);
    ASSERT_TRUE(
        test::wait_until([&] { return daemon.err_so_far().ends_with("waiting for it\n"); }, std::chrono::seconds(60)));
    fs::create_directory(folder);
    desktop.sensor().left();
    turns.emplace_back("left");
    ASSERT_TRUE(test::wait_until([&] { return desktop.rotations().size() == turns.size(); }, std::chrono::seconds(60)));
    test::write_file(desktop.axis_file('y'), "\xff\n");
    const ProcessResult result = daemon.wait(std::chrono::seconds(120));
    EXPECT_EQ(result.exit_status, 101) << result.err;
    EXPECT_EQ(desktop.rotations(), turns);
    expect_clean(log);
}

TEST_F(Memcheck, ContinuousRunStoppedBySigterm) {
    RunningProcess daemon(under_memcheck(desktop, {"--sleep", "10"}, log));
    desktop.sensor().right();
    ASSERT_TRUE(test::wait_until([&] { return desktop.rotations().size() == 1; }, std::chrono::seconds(60)));
    daemon.send_signal(SIGTERM);
    const ProcessResult result = daemon.wait(std::chrono::seconds(120));
    EXPECT_EQ(result.signal, SIGTERM) << result.err;
    expect_clean(log);
}

TEST_F(Memcheck, StartUpErrorForADisplayNotListed) {
    const ProcessResult result = test::run_command(under_memcheck(desktop, {"--oneshot", "-d", "HDMI-9"}, log));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_NE(
        result.err.find("Error: \"Unable to determine rotation state: display HDMI-9 not found in xrandr output\""),
        std::string::npos)
        << result.err;
    expect_clean(log);
}

} // namespace
} // namespace tavo
