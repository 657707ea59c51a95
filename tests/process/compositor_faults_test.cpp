// SPDX-License-Identifier: MIT
// A Wayland compositor that misbehaves, met by the built daemon: the test
// compositor in the test process, or as a program of its own that can be
// killed; pidof sees no sway and no X server.
#include "compositor_requests.hpp"
#include "stub_desktop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::Command;
using test::one_head;
using test::Pidof;
using test::ProcessResult;
using test::requests_containing;
using test::RunningProcess;
using test::set_transform_request;
using test::StubDesktop;
using test::wait_until;

/// A running daemon turns the screen left once; then `fault` happens and the
/// sensor asks for normal again, whose roundtrip meets the fault. Returns
/// how the daemon ended.
ProcessResult fault_between_rotations(const StubDesktop& scene, test::TestCompositor& compositor,
                                      const std::function<void()>& fault) {
    // The after-hook is the turn's last step: the fault comes between two
    // turns, not while the first waits for its answer.
    RunningProcess daemon(scene.wayland_command({"-h", scene.hook("after")}));
    scene.sensor().left();
    EXPECT_TRUE(wait_until([&] { return scene.calls_of("after").size() == 1; })) << daemon.err_so_far();
    EXPECT_EQ(requests_containing(compositor, set_transform_request).size(), 1U);
    fault();
    scene.sensor().normal();
    return daemon.wait();
}

TEST(CompositorFaults, ATransformOutsideTheEnumerationEndsTheDaemon) {
    const std::string fatal =
        "Compositor reported an invalid display transform: value 99 is not in the wl_output.transform "
        "enumeration (0 to 7)\n";
    {
        SCOPED_TRACE("announced at start-up");
        const StubDesktop scene(Pidof::nothing);
        const test::TestCompositor compositor(one_head(99), scene.wayland_socket());
        const ProcessResult result = test::run_command(scene.wayland_command({"--oneshot"}));
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err, fatal);
    }
    {
        SCOPED_TRACE("reported while running");
        const StubDesktop scene(Pidof::nothing);
        test::TestCompositor compositor(one_head(), scene.wayland_socket());
        const ProcessResult result =
            fault_between_rotations(scene, compositor, [&] { compositor.set_transform("eDP-1", 99); });
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err, fatal);
        EXPECT_EQ(requests_containing(compositor, set_transform_request),
                  std::vector<std::string>{set_transform_request + "1"});
    }
}

TEST(CompositorFaults, LongHeadNames) {
    // 4,000 bytes still fit one Wayland message, as the display or beside it.
    const std::string long_name(4'000, 'H');
    for (const bool target_it : {false, true}) {
        SCOPED_TRACE(target_it ? "as the display" : "beside the display");
        const StubDesktop scene(Pidof::nothing);
        test::CompositorSetup setup = one_head();
        setup.heads.push_back({long_name, true, 0});
        test::TestCompositor compositor(setup, scene.wayland_socket());
        std::vector<std::string> args{"--oneshot"};
        if (target_it) {
            args.insert(args.end(), {"--display", long_name});
        }
        scene.sensor().left();
        const ProcessResult result = test::run_command(scene.wayland_command(args));
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        // The target comes first and takes the transform; the other head is
        // named as it stands.
        const auto enabled = requests_containing(compositor, "enable_head");
        ASSERT_EQ(enabled.size(), 2U);
        EXPECT_EQ(enabled.front(),
                  "zwlr_output_configuration_v1.enable_head " + (target_it ? long_name : std::string("eDP-1")));
        EXPECT_EQ(requests_containing(compositor, set_transform_request),
                  std::vector<std::string>{set_transform_request + "1"});
    }
    // 10,000 bytes do not: libwayland's messages end at 4,096 bytes, so the
    // compositor cannot send the name and drops the connection instead. The
    // daemon takes it as a compositor it cannot use.
    const StubDesktop scene(Pidof::nothing);
    test::CompositorSetup setup = one_head();
    setup.heads.push_back({std::string(10'000, 'H'), true, 0});
    const test::TestCompositor compositor(setup, scene.wayland_socket());
    const ProcessResult result = test::run_command(scene.wayland_command({"--oneshot"}));
    EXPECT_EQ(result.exit_status, 1);
    // The bind and the sync after it go in two writes; the compositor drops
    // the connection while handling the bind, and whether it had read the
    // sync by then (a loaded machine decides) makes the kernel say one or
    // the other.
    const std::string dropped =
        "Error: \"Unable to find supported Xorg process or wayland compositor: Failed to communicate with the wayland "
        "socket: ";
    EXPECT_TRUE(result.err == dropped + "Broken pipe.\"\n" || result.err == dropped + "Connection reset by peer.\"\n")
        << result.err;
}

TEST(CompositorFaults, ALongListingSentSteadilyIsWaitedFor) {
    // Modes for 8 s, more than the 5 s of silence that end an exchange, but
    // never silent for long: the start-up waits, and the turn follows.
    const StubDesktop scene(Pidof::nothing);
    test::CompositorSetup setup = one_head();
    setup.trickle_millis = 8000;
    test::TestCompositor compositor(setup, scene.wayland_socket());
    scene.sensor().left();
    const ProcessResult result = test::run_command(scene.wayland_command({"--oneshot"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(requests_containing(compositor, set_transform_request),
              std::vector<std::string>{set_transform_request + "1"});
}

TEST(CompositorFaults, FiftyThousandHeadsAreListedAndEveryOneIsNamedInTheTurn) {
    // Far more requests than a socket holds: they are written as they are made.
    const StubDesktop scene(Pidof::nothing);
    test::CompositorSetup setup = one_head();
    constexpr std::size_t others = 49'999;
    for (std::size_t i = 0; i < others; ++i) {
        setup.heads.push_back({"HEAD-" + std::to_string(i), true, 0});
    }
    test::TestCompositor compositor(setup, scene.wayland_socket());
    scene.sensor().left();
    const ProcessResult result = test::run_command(scene.wayland_command({"--oneshot"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(requests_containing(compositor, "enable_head").size(), others + 1);
    EXPECT_EQ(compositor.transform_of("eDP-1"), 1);
}

TEST(CompositorFaults, TwoManagersTheLaterAnnouncedIsUsed) {
    const StubDesktop scene(Pidof::nothing);
    test::CompositorSetup setup = one_head();
    setup.managers = 2;
    test::TestCompositor compositor(setup, scene.wayland_socket());
    scene.sensor().inverted();
    const ProcessResult result = test::run_command(scene.wayland_command({"--oneshot"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(requests_containing(compositor, "create_configuration"),
              std::vector<std::string>{"zwlr_output_manager_v1#2.create_configuration 1"});
    EXPECT_EQ(requests_containing(compositor, set_transform_request),
              std::vector<std::string>{set_transform_request + "2"});
}

TEST(CompositorFaults, AProtocolErrorEndsTheDaemonOrRulesTheCompositorOut) {
    {
        SCOPED_TRACE("raised on bind: no usable compositor, and no X server either");
        const StubDesktop scene(Pidof::nothing);
        test::CompositorSetup setup = one_head();
        setup.on_bind = test::OnBind::protocol_error;
        const test::TestCompositor compositor(setup, scene.wayland_socket());
        const ProcessResult result = test::run_command(scene.wayland_command({"--oneshot"}));
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err,
                  "Error: \"Unable to find supported Xorg process or wayland compositor: Failed to communicate with "
                  "the wayland socket: zwlr_output_manager_v1@4: error 0: test compositor refuses the manager.\"\n");
    }
    {
        SCOPED_TRACE("raised while running");
        const StubDesktop scene(Pidof::nothing);
        test::TestCompositor compositor(one_head(), scene.wayland_socket());
        const ProcessResult result =
            fault_between_rotations(scene, compositor, [&] { compositor.send_protocol_error(); });
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err, "Failed to read display changes.: zwlr_output_manager_v1@4: error 0: test compositor "
                              "error\n");
    }
}

/// The test compositor as a program of its own, so that it can be killed.
class CompositorProcess {
public:
    explicit CompositorProcess(const StubDesktop& scene)
        : log_(scene.root() / "compositor.log"),
          process_(Command{{TEST_COMPOSITOR_BINARY, "--socket", scene.wayland_socket().string(), "--log", log_.string(),
                            "--head", "eDP-1"},
                           {"PATH=/usr/bin:/bin"}}) {
        EXPECT_TRUE(wait_until([&] { return fs::exists(scene.wayland_socket()); }));
    }
    [[nodiscard]] std::size_t rotations() const {
        std::ifstream in(log_);
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);) {
            count += line.rfind(set_transform_request, 0) == 0 ? 1 : 0;
        }
        return count;
    }
    void send_signal(int signal_number) const { process_.send_signal(signal_number); }

private:
    fs::path log_;
    RunningProcess process_;
};

TEST(CompositorFaults, KilledBetweenRotationsEndsTheDaemonAtOnce) {
    const StubDesktop scene(Pidof::nothing);
    CompositorProcess compositor(scene);
    RunningProcess daemon(scene.wayland_command({"-h", scene.hook("after")}));
    scene.sensor().left();
    // The after-hook is the turn's last step: the kill comes after the answer.
    ASSERT_TRUE(wait_until([&] { return scene.calls_of("after").size() == 1; })) << daemon.err_so_far();
    EXPECT_EQ(compositor.rotations(), 1U);
    compositor.send_signal(SIGKILL);
    // No further tilt: the hang-up itself ends the daemon.
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.exit_status, 101);
    // Which of the two the kernel reports depends on whether the compositor
    // died with bytes of ours unread.
    EXPECT_TRUE(result.err == "Failed to read display changes.: Broken pipe\n" ||
                result.err == "Failed to read display changes.: Connection reset by peer\n")
        << result.err;
}

TEST(CompositorFaults, FrozenDuringATurnEndsTheDaemonWithinTheLimitOrAtAStopSignal) {
    for (const bool stop_it : {false, true}) {
        SCOPED_TRACE(stop_it ? "two SIGTERMs during the wait" : "the limit runs out");
        const StubDesktop scene(Pidof::nothing);
        test::TestCompositor compositor(one_head(), scene.wayland_socket());
        const fs::path turning = scene.root() / "turning";
        const fs::path frozen = scene.root() / "frozen";
        // The before-hook holds the turn until the compositor is frozen: the
        // turn's roundtrip surely meets it, and nothing outside thaws it.
        RunningProcess daemon(
            scene.wayland_command({"--beforehooks", "touch '" + turning.string() + "'; until [ -e '" + frozen.string() +
                                                        "' ]; do sleep 0.01; done"}));
        scene.sensor().left();
        ASSERT_TRUE(wait_until([&] { return fs::exists(turning); }));
        compositor.freeze();
        test::write_file(frozen, "");
        const auto signalled = std::chrono::steady_clock::now();
        if (stop_it) {
            // The first lets the turn go on within its limits, the second
            // ends it.
            daemon.send_signal(SIGTERM);
            ASSERT_TRUE(wait_until([&] { return !test::signal_pending(daemon.pid()); }));
            daemon.send_signal(SIGTERM);
        }
        const ProcessResult result = daemon.wait(std::chrono::seconds(15));
        const auto took = std::chrono::steady_clock::now() - signalled;
        compositor.thaw();
        EXPECT_FALSE(result.timed_out);
        if (stop_it) {
            EXPECT_EQ(result.signal, SIGTERM);
            EXPECT_EQ(result.err, "");
            // At once, not at the 5 s limit; the bound is loose for a loaded
            // machine.
            EXPECT_LT(took, std::chrono::milliseconds(2500));
        } else {
            EXPECT_EQ(result.exit_status, 101);
            EXPECT_EQ(result.err, "Failed to read display changes.: the compositor did not answer within 5 s\n");
        }
        EXPECT_EQ(requests_containing(compositor, set_transform_request), std::vector<std::string>{});
    }
}

TEST(CompositorFaults, ControlIsServedWhileTheCompositorIsFrozenDuringATurn) {
    const StubDesktop scene(Pidof::nothing);
    test::TestCompositor compositor(one_head(), scene.wayland_socket());
    const fs::path turning = scene.root() / "turning";
    const fs::path frozen = scene.root() / "frozen";
    RunningProcess daemon(scene.wayland_command({"--beforehooks", "touch '" + turning.string() + "'; until [ -e '" +
                                                                      frozen.string() + "' ]; do sleep 0.01; done"}));
    scene.sensor().left();
    ASSERT_TRUE(wait_until([&] { return fs::exists(turning); })) << daemon.err_so_far();
    compositor.freeze();
    test::write_file(frozen, "");
    // Once the hook has ended the turn waits for the frozen compositor.
    ASSERT_TRUE(wait_until([&] { return test::children_of(daemon.pid()).empty(); }));
    const ProcessResult status = test::run_command(
        {{TAVOCTL_BINARY, "status"}, {"XDG_RUNTIME_DIR=" + scene.runtime_dir().string()}, std::chrono::seconds(20)});
    // Answered while the compositor is still frozen: the daemon is alive and
    // its turn unanswered.
    EXPECT_NE(test::state_of(daemon.pid()), 'Z');
    EXPECT_EQ(requests_containing(compositor, set_transform_request), std::vector<std::string>{});
    compositor.thaw();
    EXPECT_EQ(status.exit_status, 0) << status.err;
    EXPECT_EQ(status.out,
              "eDP-1: normal (normal), unlocked, wlroots, pid " + std::to_string(daemon.pid()) + ", turning to left\n");
    EXPECT_TRUE(wait_until([&] { return compositor.transform_of("eDP-1") == 1; })) << daemon.err_so_far();
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().signal, SIGTERM);
}

/// Holds the test compositor's thread, as a compositor that froze, once a
/// request starting with `prefix` arrives, until release() (or 20 s, so
/// that a failed test cannot hang on the compositor's stop).
class FreezeAtRequest {
public:
    FreezeAtRequest(test::CompositorSetup& setup, std::string prefix) {
        setup.on_request = [state = state_, prefix = std::move(prefix)](const std::string& line) {
            if (line.rfind(prefix, 0) == 0) {
                std::unique_lock lock(state->mutex);
                state->released.wait_for(lock, std::chrono::seconds(20), [&] { return state->done; });
            }
        };
    }
    ~FreezeAtRequest() { release(); }
    FreezeAtRequest(const FreezeAtRequest&) = delete;
    FreezeAtRequest& operator=(const FreezeAtRequest&) = delete;

    void release() {
        {
            const std::lock_guard lock(state_->mutex);
            state_->done = true;
        }
        state_->released.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool done = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(CompositorFaults, FrozenAfterTheApplyBeforeItsAnswerIsAFatalApplyFailure) {
    const StubDesktop scene(Pidof::nothing);
    test::CompositorSetup setup = one_head();
    FreezeAtRequest freeze(setup, "zwlr_output_configuration_v1.apply");
    test::TestCompositor compositor(setup, scene.wayland_socket());
    RunningProcess daemon(scene.wayland_command({}));
    scene.sensor().left();
    const ProcessResult result = daemon.wait(std::chrono::seconds(15));
    freeze.release();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.err, "Failed to apply display changes.: the compositor did not answer within 5 s\n");
}

// The frozen case aside, a stop signal during a turn lets it finish: one that
// came during the before-hook must not abandon the turn at its first exchange.
TEST(CompositorFaults, AStopDuringATurnTheCompositorAnswersLetsTheTurnFinish) {
    const StubDesktop scene(Pidof::nothing);
    test::TestCompositor compositor(one_head(), scene.wayland_socket());
    const fs::path holding = scene.root() / "holding";
    const fs::path go = scene.root() / "go";
    const fs::path after = scene.root() / "after";
    RunningProcess daemon(scene.wayland_command(
        {"--beforehooks", "touch '" + holding.string() + "'; until [ -e '" + go.string() + "' ]; do sleep 0.01; done",
         "--hooks", "touch '" + after.string() + "'"}));
    scene.sensor().left();
    ASSERT_TRUE(wait_until([&] { return fs::exists(holding); }));
    daemon.send_signal(SIGTERM);
    test::write_file(go, "");
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(requests_containing(compositor, set_transform_request).size(), 1U);
    EXPECT_EQ(compositor.transform_of("eDP-1"), 1);
    EXPECT_TRUE(fs::exists(after)) << "the after-hook ran";
}

TEST(CompositorFaults, AFloodOfEventsAfterATurnDoesNotHoldOffAStopSignal) {
    const StubDesktop scene(Pidof::nothing);
    test::TestCompositor compositor(one_head(), scene.wayland_socket());
    RunningProcess daemon(scene.wayland_command({}));
    scene.sensor().left();
    ASSERT_TRUE(wait_until([&] { return requests_containing(compositor, set_transform_request).size() == 1; }));
    std::atomic<bool> flooded{false};
    std::atomic<int> bursts{0};
    std::thread flood([&] {
        while (!flooded.load() && compositor.repeat_enabled("eDP-1", 64)) {
            ++bursts;
        }
    });
    ASSERT_TRUE(wait_until([&] { return bursts.load() >= 2; }));
    daemon.send_signal(SIGTERM);
    // The flood goes on all the while, so a stop held off by it shows as a
    // run still going when the wait gives up, however long it is: the limit
    // is generous for a loaded 2-core machine and asserts no time (the stop
    // itself takes about 0.1 s here).
    const ProcessResult result = daemon.wait(std::chrono::seconds(15));
    flooded = true;
    flood.join();
    EXPECT_FALSE(result.timed_out) << "the flood held off the stop";
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, "");
}

TEST(CompositorFaults, ATurnRefusedOrUnansweredRunsNoAfterHookSaysSoOnceAndIsRetried) {
    const struct {
        test::Verdict verdict;
        const char* line;
    } cases[] = {
        {test::Verdict::failed, "tavo: the compositor refused to turn eDP-1 to 270\n"},
        {test::Verdict::never, "tavo: the compositor did not answer the turn of eDP-1 to 270 within 5 s\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const StubDesktop scene(Pidof::nothing);
        test::CompositorSetup setup = one_head();
        setup.verdict = c.verdict;
        test::TestCompositor compositor(setup, scene.wayland_socket());
        const fs::path after = scene.root() / "after";
        RunningProcess daemon(scene.wayland_command({"--hooks", "echo $ORIENTATION >> '" + after.string() + "'"}));
        scene.sensor().left();
        // The next passes try again (an unanswered turn every 5 s).
        EXPECT_TRUE(wait_until([&] { return requests_containing(compositor, set_transform_request).size() >= 2; },
                               std::chrono::seconds(20)));
        EXPECT_FALSE(fs::exists(after)) << "the screen did not turn";
        compositor.set_verdict(test::Verdict::succeeded);
        EXPECT_TRUE(wait_until([&] { return test::read_file(after) == "270\n"; }, std::chrono::seconds(20)));
        daemon.send_signal(SIGTERM);
        const ProcessResult result = daemon.wait();
        EXPECT_EQ(result.signal, SIGTERM);
        EXPECT_EQ(result.err, c.line) << "said once, however often retried";
        EXPECT_EQ(compositor.transform_of("eDP-1"), 1);
    }
}

TEST(CompositorFaults, ATargetSwitchedOffIsLeftAloneAndTurnedAtOnceWhenOnAgain) {
    const StubDesktop scene(Pidof::nothing);
    test::TestCompositor compositor(one_head(), scene.wayland_socket());
    const fs::path hooks = scene.root() / "hooks";
    scene.sensor().left();
    // Ten minutes between passes: only the switch-on can bring the next one.
    RunningProcess daemon(
        scene.command({"--sleep", "600000", "--beforehooks", "echo before $ORIENTATION >> '" + hooks.string() + "'",
                       "--hooks", "echo after $ORIENTATION >> '" + hooks.string() + "'"},
                      {scene.wayland_display()}));
    ASSERT_TRUE(wait_until([&] { return compositor.transform_of("eDP-1") == 1; })) << daemon.err_so_far();
    const std::string said = "tavo: eDP-1 is switched off; it is left alone\n";

    // A lid closed on a dock: the compositor switches the panel off.
    compositor.set_enabled("eDP-1", false);
    ASSERT_TRUE(wait_until([&] { return daemon.err_so_far() == said; })) << daemon.err_so_far();
    scene.sensor().inverted();
    // A control request at an orientation cannot switch it on either.
    const ProcessResult lock =
        test::run_command({{TAVOCTL_BINARY, "lock", "right"}, {"XDG_RUNTIME_DIR=" + scene.runtime_dir().string()}});
    EXPECT_EQ(lock.exit_status, 1);
    EXPECT_EQ(lock.err, "tavoctl: eDP-1: cannot turn the display to right: eDP-1 is switched off; it is left alone\n");
    EXPECT_FALSE(compositor.enabled("eDP-1"));
    EXPECT_EQ(requests_containing(compositor, "enable_head").size(), 1U);
    EXPECT_EQ(test::read_file(hooks), "before 270\nafter 270\n");

    compositor.set_enabled("eDP-1", true);
    ASSERT_TRUE(wait_until([&] { return compositor.transform_of("eDP-1") == 2; })) << daemon.err_so_far();
    ASSERT_TRUE(wait_until([&] { return test::read_file(hooks).ends_with("after inverted\n"); }));
    EXPECT_EQ(test::read_file(hooks), "before 270\nafter 270\nbefore inverted\nafter inverted\n");
    daemon.send_signal(SIGTERM);
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, said) << "said once";
}

TEST(CompositorFaults, AMuteCompositorAtStartUpIsAStartUpErrorWithinTheLimit) {
    const StubDesktop scene(Pidof::nothing);
    test::TestCompositor compositor(one_head(), scene.wayland_socket());
    compositor.freeze(); // the kernel accepts the connection; nothing answers
    const ProcessResult result = test::run_command(scene.wayland_command({"--oneshot"}));
    compositor.thaw();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: \"Unable to find supported Xorg process or wayland compositor: Failed to "
                          "communicate with the wayland socket: the compositor did not answer within 5 s.\"\n");
}

} // namespace
} // namespace tavo
