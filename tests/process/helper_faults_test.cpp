// SPDX-License-Identifier: MIT
// Children that hang or take long: helpers ended at their limit, stop
// signals and control requests served while any child runs, hooks that ask
// the daemon, refused turns whose hooks balance, and an X server that goes.
#include "stub_desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::Pidof;
using test::ProcessResult;
using test::RunningProcess;
using test::StubDesktop;
using test::wait_until;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

/// An xrandr stub that lists the usual output and, when `hang_on` is its
/// first argument ("-o", or "" for the listing), sleeps far past any limit.
void hanging_xrandr(const StubDesktop& desktop, const std::string& hang_on) {
    test::write_file(desktop.root() / "listing", test::xrandr_listing(""));
    desktop.script("xrandr", desktop.record("xrandr \"$@\"") + "\nif [[ \"${1-}\" == '" + hang_on +
                                 "' ]]; then exec sleep 600; fi\n"
                                 "[[ \"${1-}\" == -o ]] || cat '" +
                                 (desktop.root() / "listing").string() + "'\n");
}

/// Whether `pid` has a child running `sleep` (a stub that hangs).
bool hangs_in_sleep(pid_t pid) {
    for (const int child : test::children_of(pid)) {
        if (test::read_file("/proc/" + std::to_string(child) + "/comm") == "sleep\n") {
            return true;
        }
    }
    return false;
}

test::Command tavoctl(const StubDesktop& desktop, const std::string& request, const std::string& argument = "") {
    std::vector<std::string> args{TAVOCTL_BINARY, request};
    if (!argument.empty()) {
        args.push_back(argument);
    }
    return {args, {"XDG_RUNTIME_DIR=" + desktop.runtime_dir().string()}, 20s};
}

TEST(HelperFaults, EveryHelperThatHangsIsEndedAfterFiveSecondsWithItsStepsMessage) {
    struct Case {
        const char* name;
        std::function<void(const StubDesktop&)> arrange;
        int exit_status;
        std::string err;
    };
    const Case cases[] = {
        {"the listing at start-up", [](const StubDesktop& d) { hanging_xrandr(d, ""); }, 1,
         "Error: \"Unable to determine rotation state: xrandr did not finish within 5 s\"\n"},
        {"pidof at start-up", [](const StubDesktop& d) { d.script("pidof", "exec sleep 600\n"); }, 1,
         "Error: \"Pidof command failed to start: pidof Xorg did not finish within 5 s\"\n"},
        // --oneshot's one turn failed: the fatal status, the turn's reason.
        {"xrandr -o", [](const StubDesktop& d) { hanging_xrandr(d, "-o"); }, 101,
         "tavo: the screen did not turn: xrandr -o left did not finish within 5 s\n"},
        // A touchscreen that does not follow is a warning; the turn holds.
        {"xinput", [](const StubDesktop& d) { d.script("xinput", "exec sleep 600\n"); }, 0,
         "tavo: warning: the touchscreen \"Pen\" does not follow the screen: xinput did not finish within 5 s\n"},
    };
    // All at once: each waits out its own limit.
    std::vector<std::unique_ptr<StubDesktop>> desktops;
    std::vector<std::unique_ptr<RunningProcess>> runs;
    for (const Case& c : cases) {
        desktops.push_back(std::make_unique<StubDesktop>());
        c.arrange(*desktops.back());
        desktops.back()->sensor().left();
        runs.push_back(std::make_unique<RunningProcess>(desktops.back()->command({"--oneshot", "-i", "Pen"})));
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const ProcessResult result = runs[i]->wait(20s);
        EXPECT_FALSE(result.timed_out) << cases[i].name;
        EXPECT_EQ(result.exit_status, cases[i].exit_status) << cases[i].name;
        EXPECT_EQ(result.err, cases[i].err) << cases[i].name;
        EXPECT_TRUE(test::children_of(runs[i]->pid()).empty()) << cases[i].name;
    }
}

TEST(HelperFaults, ASecondSigtermWhileAHelperHangsEndsTheRunAtOnce) {
    const StubDesktop desktop;
    hanging_xrandr(desktop, "-o");
    desktop.sensor().left();
    RunningProcess daemon(desktop.command({"-s", "20"}));
    ASSERT_TRUE(wait_until([&] { return hangs_in_sleep(daemon.pid()); })) << daemon.err_so_far();
    // The first lets the turn finish, the helper within its 5 s limit.
    daemon.send_signal(SIGTERM);
    ASSERT_TRUE(wait_until([&] { return !test::signal_pending(daemon.pid()); }));
    daemon.send_signal(SIGTERM);
    // Far less than the helper's 5 s limit.
    const ProcessResult result = daemon.wait(2s);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, "");
}

TEST(HelperFaults, ControlIsServedWhileAHookSleepsOrAHelperHangsAndLocksWaitForTheTurn) {
    for (const bool hook : {true, false}) {
        const StubDesktop desktop;
        const fs::path started = desktop.root() / "started";
        const fs::path ended = desktop.root() / "ended";
        std::vector<std::string> args{"-s", "20"};
        if (hook) {
            args.insert(args.end(),
                        {"--beforehooks", "touch '" + started.string() + "'; sleep 3; touch '" + ended.string() + "'"});
        } else {
            hanging_xrandr(desktop, "-o");
        }
        RunningProcess daemon(desktop.command(args));
        ASSERT_TRUE(wait_until([&] { return test::run_command(tavoctl(desktop, "status")).exit_status == 0; }));
        desktop.sensor().left();
        ASSERT_TRUE(wait_until([&] { return hook ? fs::exists(started) : hangs_in_sleep(daemon.pid()); }));
        const std::string pid = std::to_string(daemon.pid());
        const ProcessResult status = test::run_command(tavoctl(desktop, "status"));
        EXPECT_EQ(status.out, "eDP-1: normal (normal), unlocked, x11, pid " + pid + ", turning to left\n") << hook;
        const ProcessResult lock = test::run_command(tavoctl(desktop, "lock"));
        EXPECT_EQ(lock.out, "eDP-1: normal (normal), unlocked, x11, pid " + pid +
                                ", turning to left (the request waits for the turn's end)\n");
        // Both answered within the turn, not after it.
        EXPECT_FALSE(fs::exists(ended));
        EXPECT_TRUE(hook || hangs_in_sleep(daemon.pid()));
        // At its end the lock applies, where the turn left the screen.
        const std::string after = hook ? "eDP-1: left (270), locked, x11, pid " + pid + "\n"
                                       : "eDP-1: normal (normal), locked, x11, pid " + pid + "\n";
        EXPECT_TRUE(wait_until([&] { return test::run_command(tavoctl(desktop, "status")).out == after; }))
            << daemon.err_so_far();
        daemon.send_signal(SIGTERM);
        EXPECT_EQ(daemon.wait().signal, SIGTERM);
    }
}

TEST(HelperFaults, AQueuedLockWhoseTurnIsRefusedIsSaidOnStandardError) {
    const StubDesktop desktop;
    desktop.script("xrandr", "if [[ $1 == -o && $2 == right ]]; then echo 'xrandr: cannot turn' >&2; exit 1; fi\n"
                             "echo '" +
                                 test::xrandr_listing("") + "'\n");
    const fs::path started = desktop.root() / "started";
    RunningProcess daemon(desktop.command({"-s", "20", "--beforehooks", "touch '" + started.string() + "'; sleep 2"}));
    ASSERT_TRUE(wait_until([&] { return test::run_command(tavoctl(desktop, "status")).exit_status == 0; }));
    desktop.sensor().left();
    ASSERT_TRUE(wait_until([&] { return fs::exists(started); })) << daemon.err_so_far();
    const ProcessResult lock = test::run_command(tavoctl(desktop, "lock", "right"));
    EXPECT_EQ(lock.exit_status, 0) << lock.err;
    EXPECT_NE(lock.out.find("(the request waits for the turn's end)"), std::string::npos) << lock.out;
    const std::string said = "tavo: a request queued behind a turn failed: cannot turn the display to right: the "
                             "screen did not turn: xrandr -o right exited with status 1: xrandr: cannot turn\n";
    EXPECT_TRUE(wait_until([&] { return daemon.err_so_far().find(said) != std::string::npos; }, 10s))
        << daemon.err_so_far();
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().signal, SIGTERM);
}

TEST(HelperFaults, AHookThatAsksTavoctlGetsItsAnswer) {
    const StubDesktop desktop;
    const fs::path answer = desktop.root() / "answer";
    desktop.sensor().left();
    RunningProcess daemon(desktop.command({"-s", "20", "--beforehooks",
                                           std::string(TAVOCTL_BINARY) + " status > '" + answer.string() + "'",
                                           "--hooks", desktop.hook("after")}));
    ASSERT_TRUE(wait_until([&] { return desktop.calls_of("after").size() == 1; }, 10s)) << daemon.err_so_far();
    EXPECT_EQ(test::read_file(answer),
              "eDP-1: normal (normal), unlocked, x11, pid " + std::to_string(daemon.pid()) + ", turning to left\n");
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "");
}

TEST(HelperFaults, ARefusedTurnRetriedRunsItsBeforeHooksOnceAndItsAfterHooksOnSuccess) {
    const StubDesktop desktop;
    const fs::path refuse = desktop.root() / "refuse";
    test::write_file(refuse, "");
    test::write_file(desktop.root() / "listing", test::xrandr_listing(""));
    desktop.script("xrandr", "if [[ $# == 0 ]]; then cat '" + (desktop.root() / "listing").string() + "'; exit; fi\n" +
                                 desktop.record("xrandr \"$@\"") + "\n[[ -e '" + refuse.string() +
                                 "' ]] && { echo 'BadMatch' >&2; exit 1; }\nexit 0\n");
    const auto hook = [&](const std::string& name) { return desktop.record(name + " \"$ORIENTATION\" \"$TURNED\""); };
    desktop.sensor().left();
    RunningProcess daemon(desktop.command({"-s", "5", "-b", hook("before"), "-h", hook("after")}));
    ASSERT_TRUE(wait_until([&] { return desktop.rotations().size() >= 20; })) << daemon.err_so_far();
    fs::remove(refuse);
    ASSERT_TRUE(wait_until([&] { return desktop.calls_of("after").size() == 1; })) << daemon.err_so_far();
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().signal, SIGTERM);
    EXPECT_EQ(desktop.calls_of("before"), (test::Invocations{{"before", "270", "yes"}}));
    EXPECT_EQ(desktop.calls_of("after"), (test::Invocations{{"after", "270", "yes"}}));
}

/// A real Xvfb on a display it picks itself; stopped by its process id.
class Xvfb {
public:
    Xvfb()
        : server_({{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
                   {"PATH=/usr/bin:/bin"}}) {
        (void)wait_until([&] { return server_.out_so_far().ends_with("\n"); });
        display_ = ":" + server_.out_so_far().substr(0, server_.out_so_far().size() - 1);
    }
    [[nodiscard]] const std::string& display() const { return display_; }
    void kill() {
        server_.send_signal(SIGKILL);
        (void)server_.wait();
    }

private:
    RunningProcess server_;
    std::string display_;
};

/// A stub desktop whose xrandr reaches a real Xvfb. Xvfb lists no
/// rotations: the listing is a laptop's, printed only while the real xrandr
/// reaches the server; turns are the real xrandr's, which Xvfb refuses
/// (BadMatch) while it lives.
class RealXServer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/Xvfb") || !fs::exists("/usr/bin/xrandr")) {
            GTEST_SKIP() << "needs Xvfb and xrandr (Debian packages xvfb, x11-xserver-utils)";
        }
        server.emplace();
        ASSERT_NE(server->display(), ":") << "Xvfb did not start";
        test::write_file(desktop.root() / "listing", test::xrandr_listing(""));
        desktop.script("xrandr",
                       desktop.record("xrandr \"$@\"") + "\nif [[ $# -gt 0 ]]; then exec /usr/bin/xrandr \"$@\"; fi\n" +
                           "/usr/bin/xrandr >/dev/null || exit\ncat '" + (desktop.root() / "listing").string() + "'\n");
        desktop.sensor().left();
    }
    [[nodiscard]] RunningProcess start() const {
        return RunningProcess(desktop.command({"-s", "20"}, {"DISPLAY=" + server->display()}));
    }

    std::optional<Xvfb> server;
    const StubDesktop desktop;
    const std::string refusal = "tavo: the screen did not turn: xrandr -o left exited with status 1: X Error of "
                                "failed request:  BadMatch (invalid parameter attributes)\n";
};

TEST_F(RealXServer, ALiveServerThatRefusesIsRetriedAndALostOneEndsTheRun) {
    RunningProcess daemon = start();
    // The refusal is said once; the kill may then land during any step of a
    // later retry (its xrandr -o refused or unable to connect, or between two
    // passes): the listing that follows names the server gone in each case.
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far().find(refusal) != std::string::npos; }))
        << daemon.err_so_far();
    server->kill();
    const ProcessResult result = daemon.wait(20s);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_THAT(result.err, ::testing::StartsWith(refusal));
    EXPECT_THAT(result.err, ::testing::EndsWith("\nThe X server cannot be reached: xrandr failed: Can't open display " +
                                                server->display() + "\n"));
}

} // namespace
} // namespace tavo
