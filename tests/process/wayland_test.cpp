// SPDX-License-Identifier: MIT
// The daemon on Wayland as a user runs it: the built binary with a fake
// sensor, against real phoc (observed with wlr-randr) and against the test
// compositor, with a stub pidof that sees no sway and no X server.
#include "compositor_requests.hpp"
#include "real_peers.hpp"
#include "stub_desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavo {
namespace {

using test::Command;
using test::Phoc;
using test::ProcessResult;
using test::RunningProcess;
using testing::HasSubstr;
using testing::Not;

const std::string no_display_system =
    "Error: \"Unable to find supported Xorg process or wayland compositor: Could not connect to wayland socket..\"\n";

/// The stub desktop without sway or an X server, whatever runs on this machine.
class WaylandProcess : public testing::Test {
protected:
    test::StubDesktop desktop{test::Pidof::nothing};
    const test::FakeSensor& sensor_ = desktop.sensor();
};

/// phoc as the screen, one for each test; skipped when it cannot start here.
class RealPhoc : public WaylandProcess {
protected:
    void SetUp() override {
        if (const auto missing = test::missing_program({"phoc", "wlr-randr"})) {
            GTEST_SKIP() << *missing << " is not installed";
        }
        try {
            phoc_ = std::make_unique<Phoc>();
        } catch (const std::exception& error) {
            GTEST_SKIP() << "phoc could not start: " << error.what();
        }
    }

    /// tavo on the fake sensor with only `env` (and our PATH) as environment.
    [[nodiscard]] Command tavo(const std::vector<std::string>& env, std::vector<std::string> args) const {
        args.insert(args.begin(), {"--sleep", "20"});
        return desktop.command(args, env);
    }

    std::unique_ptr<Phoc> phoc_;
};

TEST_F(RealPhoc, TurnsPhocThroughTheFourOrientations) {
    const Phoc* phoc = phoc_.get();
    ASSERT_EQ(phoc->transform(), "normal");
    RunningProcess daemon(tavo(phoc->client_env(), {"--display", "HEADLESS-1"}));
    // Each posture as wlr-randr, an independent client, reports it.
    const std::vector<std::pair<std::string, std::string>> turns = {
        {"left", "90"}, {"inverted", "180"}, {"right", "270"}, {"normal", "normal"}};
    for (const auto& [posture, transform] : turns) {
        sensor_.hold(posture);
        EXPECT_TRUE(test::wait_until([&] { return phoc->transform() == transform; }))
            << "phoc reports " << phoc->transform() << ", expected " << transform << "; tavo said "
            << daemon.err_so_far();
    }
    daemon.send_signal(SIGTERM);
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "") << "nothing is printed in normal operation";
}

TEST_F(RealPhoc, StartedWithStandardOutputClosedItsOutputNeverReachesTheCompositor) {
    const Phoc* phoc = phoc_.get();
    // Without a descriptor 1 of its own, the compositor's socket would become
    // it, and the hook's line would be written into the Wayland connection.
    Command command = tavo(phoc->client_env(), {"--display", "HEADLESS-1", "--hooks", "echo turned to $ORIENTATION"});
    command.argv.insert(command.argv.begin(), {"/bin/bash", "-c", "exec \"$@\" >&-", "bash"});
    RunningProcess daemon(command);
    sensor_.left();
    ASSERT_TRUE(test::wait_until([&] { return phoc->transform() == "90"; })) << daemon.err_so_far();
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(daemon.pid()) + "/fd/1"), "/dev/null");
    sensor_.normal();
    EXPECT_TRUE(test::wait_until([&] { return phoc->transform() == "normal"; })) << daemon.err_so_far();
    daemon.send_signal(SIGTERM);
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, "");
}

TEST_F(RealPhoc, StartsFromTheTransformPhocHas) {
    const Phoc* phoc = phoc_.get();
    // Held "left" while the screen already shows it: nothing to do.
    phoc->set_transform("90");
    sensor_.left();
    const ProcessResult result =
        run_command(tavo(phoc->client_env(), {"--display", "HEADLESS-1", "--oneshot", "--hooks",
                                              "touch " + (desktop.root() / "ran").string()}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(std::filesystem::exists(desktop.root() / "ran")) << "no rotation was due";
    EXPECT_EQ(phoc->transform(), "90");
}

TEST_F(RealPhoc, CompositorGoneEndsTheDaemonAtOnce) {
    const Phoc* phoc = phoc_.get();
    RunningProcess daemon(tavo(phoc->client_env(), {"--display", "HEADLESS-1"}));
    sensor_.left();
    ASSERT_TRUE(test::wait_until([&] { return phoc->transform() == "90"; })) << daemon.err_so_far();
    // No further tilt: the daemon listens between turns and sees the hang-up.
    ::kill(phoc->pid(), SIGKILL);
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_THAT(result.err, testing::StartsWith("Failed to read display changes.: "));
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line: " << result.err;
}

TEST_F(RealPhoc, FiveThousandOutputChangesByAnotherClientDoNotDisturbTheNextTurn) {
    const Phoc* phoc = phoc_.get();
    // The default pause: the daemon reads the changes as they come, between passes.
    RunningProcess daemon(desktop.command({"--display", "HEADLESS-1"}, phoc->client_env()));
    // Connected (its socket is descriptor 3), then past its start-up exchanges.
    ASSERT_TRUE(test::wait_until([&] { return test::descriptors_of(daemon.pid()).size() >= 4; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::string> env = phoc->client_env();
    env.emplace_back("PATH=/usr/bin:/bin");
    const ProcessResult churn = run_command(Command{{OUTPUT_CHURN_BINARY, "HEADLESS-1", "5000"}, env});
    ASSERT_EQ(churn.exit_status, 0) << churn.err;
    EXPECT_EQ(churn.out, "5000 changes\n");
    EXPECT_EQ(phoc->transform(), "normal");
    sensor_.left();
    EXPECT_TRUE(test::wait_until([&] { return phoc->transform() == "90"; })) << daemon.err_so_far();
    daemon.send_signal(SIGTERM);
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.signal, SIGTERM);
    EXPECT_EQ(result.err, "");
}

TEST_F(RealPhoc, FrozenDuringATurnTheDaemonEndsWithinTheLimitOrAtAStopSignal) {
    const Phoc* phoc = phoc_.get();
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool stop_it;
    } cases[] = {
        {"--oneshot", {"--oneshot"}, false},
        {"a continuous run", {}, false},
        {"a continuous run stopped by two SIGTERMs", {}, true},
    };
    const std::string frozen = "Failed to read display changes.: the compositor did not answer within 5 s\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        phoc->set_transform("normal");
        sensor_.normal();
        const auto turning = desktop.root() / "turning";
        std::filesystem::remove(turning);
        // The before-hook stops phoc: the turn's roundtrip meets it frozen.
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--display", "HEADLESS-1", "--beforehooks",
                                 "kill -STOP " + std::to_string(phoc->pid()) + "; touch " + turning.string()});
        // Tilted before the start: a --oneshot run on a loaded machine may
        // take its one sample before this process gets to tilt it.
        sensor_.left();
        RunningProcess daemon(tavo(phoc->client_env(), args));
        ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(turning); })) << daemon.err_so_far();
        if (c.stop_it) {
            // The first lets the turn go on within its limits, the second
            // ends it.
            daemon.send_signal(SIGTERM);
            ASSERT_TRUE(test::wait_until([&] { return !test::signal_pending(daemon.pid()); }));
            daemon.send_signal(SIGTERM);
        }
        const ProcessResult result = daemon.wait(std::chrono::seconds(15));
        ::kill(phoc->pid(), SIGCONT);
        EXPECT_FALSE(result.timed_out);
        if (c.stop_it) {
            EXPECT_EQ(result.signal, SIGTERM);
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(result.exit_status, 101);
            EXPECT_EQ(result.err, frozen);
        }
        EXPECT_EQ(phoc->transform(), "normal") << "the turn was abandoned";
    }
}

TEST_F(RealPhoc, ConnectionRules) {
    const Phoc* phoc = phoc_.get();
    const std::string runtime_dir = "XDG_RUNTIME_DIR=" + phoc->runtime_dir().string();
    const std::string missing = (phoc->runtime_dir() / "wayland-9").string();
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::optional<std::string> hint; // none: it connects
    };
    const std::vector<Case> cases = {
        // phoc's socket is wayland-0 in XDG_RUNTIME_DIR: there is no default name.
        {"no WAYLAND_* variables", {runtime_dir}, "neither WAYLAND_DISPLAY nor WAYLAND_SOCKET is set"},
        {"WAYLAND_SOCKET not a number",
         {runtime_dir, "WAYLAND_DISPLAY=wayland-0", "WAYLAND_SOCKET=abc"},
         "WAYLAND_SOCKET=\"abc\" is not a descriptor number"},
        // A standard stream is not the compositor: our requests would be its data.
        {"WAYLAND_SOCKET naming standard output",
         {runtime_dir, "WAYLAND_SOCKET=1"},
         "WAYLAND_SOCKET=\"1\" names a descriptor that is not a Unix socket"},
        {"relative name without XDG_RUNTIME_DIR",
         {"WAYLAND_DISPLAY=wayland-0"},
         "WAYLAND_DISPLAY=\"wayland-0\" is a relative name and XDG_RUNTIME_DIR is not set"},
        {"a socket that is not there",
         {"WAYLAND_DISPLAY=" + missing},
         "tried \"" + missing + "\": No such file or directory"},
        {"absolute WAYLAND_DISPLAY", {"WAYLAND_DISPLAY=" + phoc->wayland_socket().string()}, std::nullopt},
        {"relative name in XDG_RUNTIME_DIR", phoc->client_env(), std::nullopt},
    };
    for (const Case& c : cases) {
        phoc->set_transform("normal");
        sensor_.right();
        const ProcessResult result = run_command(tavo(c.env, {"--display", "HEADLESS-1", "--oneshot"}));
        if (!c.hint) {
            EXPECT_EQ(result.exit_status, 0) << c.name << ": " << result.err;
            EXPECT_EQ(result.err, "") << c.name;
            EXPECT_EQ(phoc->transform(), "270") << c.name;
            continue;
        }
        EXPECT_EQ(result.exit_status, 1) << c.name;
        EXPECT_EQ(result.err, no_display_system + "tavo: " + *c.hint + "\n") << c.name;
        EXPECT_EQ(phoc->transform(), "normal") << c.name;
    }
}

TEST_F(RealPhoc, FollowingTheScreenPowerHoldsPhocsPowerControlOfTheScreenADefaultRunLeavesIt) {
    const Phoc* phoc = phoc_.get();
    std::vector<std::string> env = phoc->client_env();
    env.emplace_back("PATH=/usr/bin:/bin");
    // phoc gives one client each output's power control; a second one is
    // answered failed. Its headless outputs cannot really be switched off
    // (the commit fails), so switching on is what another client can ask.
    for (const bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "--follow-screen-power" : "a default run");
        phoc->set_transform("normal");
        sensor_.left();
        std::vector<std::string> args{"--display", "HEADLESS-1"};
        if (follow) {
            args.emplace_back("--follow-screen-power");
        }
        RunningProcess daemon(tavo(phoc->client_env(), args));
        ASSERT_TRUE(test::wait_until([&] { return phoc->transform() == "90"; })) << daemon.err_so_far();
        const ProcessResult other = run_command(Command{{OUTPUT_POWER_SWITCH_BINARY, "HEADLESS-1", "on"}, env});
        if (follow) {
            EXPECT_EQ(other.exit_status, 1);
            EXPECT_EQ(other.err, "output_power_switch: the compositor cannot switch this output\n");
        } else {
            EXPECT_EQ(other.exit_status, 0) << other.err;
            EXPECT_EQ(other.out, "HEADLESS-1 on\n");
        }
        // The screen is on: the passes go on.
        sensor_.normal();
        EXPECT_TRUE(test::wait_until([&] { return phoc->transform() == "normal"; })) << daemon.err_so_far();
        daemon.send_signal(SIGTERM);
        EXPECT_EQ(daemon.wait().err, "");
    }
}

TEST_F(RealPhoc, APowerControlHeldByAnotherClientIsSaidAndThePassesRun) {
    const Phoc* phoc = phoc_.get();
    std::vector<std::string> env = phoc->client_env();
    env.emplace_back("PATH=/usr/bin:/bin");
    RunningProcess holder(Command{{OUTPUT_POWER_SWITCH_BINARY, "HEADLESS-1", "on", "hold"}, env});
    ASSERT_TRUE(test::wait_until([&] { return holder.out_so_far() == "HEADLESS-1 on\n"; })) << holder.err_so_far();
    sensor_.left();
    RunningProcess daemon(tavo(phoc->client_env(), {"--display", "HEADLESS-1", "--follow-screen-power"}));
    EXPECT_TRUE(test::wait_until([&] { return phoc->transform() == "90"; })) << daemon.err_so_far();
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "tavo: the screen's power is not followed: the compositor gives no power control of "
                                 "HEADLESS-1 (another client, such as an idle manager, holds it)\n");
    holder.send_signal(SIGTERM);
}

TEST_F(RealPhoc, ADisplayNamingNoOutputListsTheOutputsThereAre) {
    const ProcessResult result = run_command(tavo(phoc_->client_env(), {"--oneshot"}));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "Error: \"Failed to get current display rotation\"\n"
                          "tavo: the compositor has no output named \"eDP-1\"; its outputs: \"HEADLESS-1\" (choose "
                          "one with --display)\n");
}

/// Compositors of the wlroots family as their sources show them answering a
/// configuration, each with two outputs (the laptop's and a monitor).
struct CompositorModel {
    const char* name;
    test::Answering answering;
    bool monitor_enabled = true;
};

TEST_F(WaylandProcess, TheMainPathsOnEveryModelledCompositor) {
    test::Answering hyprland;
    hyprland.deferred = true; // succeeded only once its monitor rules are applied again
    hyprland.never_cancelled = true;
    hyprland.test_always_succeeds = true;
    test::Answering hyprland_slow = hyprland;
    hyprland_slow.delay_millis = 900;
    test::Answering niri;
    niri.refuse_all_disabled = true;
    test::Answering wayfire;
    wayfire.refuse_unnamed_heads = true;
    const std::vector<CompositorModel> models = {
        {"current wlroots (river, labwc, newer sway)", {}},
        {"Hyprland, answering after the dispatch", hyprland},
        {"Hyprland, answering within a second", hyprland_slow},
        {"niri, its monitor switched off", niri, false},
        {"wayfire", wayfire},
    };
    for (const CompositorModel& model : models) {
        SCOPED_TRACE(model.name);
        const test::StubDesktop scene(test::Pidof::nothing);
        test::CompositorSetup setup;
        setup.heads = {{"eDP-1", true, 0}, {"HDMI-A-1", model.monitor_enabled, 0}};
        setup.answering = model.answering;
        test::TestCompositor compositor(setup, scene.wayland_socket());
        scene.sensor().normal();
        RunningProcess daemon(scene.wayland_command({}));
        const auto turned_to = [&](std::int32_t transform) {
            return test::wait_until([&] { return compositor.transform_of("eDP-1") == transform; });
        };
        // Start-up and a turn.
        scene.sensor().left();
        ASSERT_TRUE(turned_to(1)) << daemon.err_so_far();
        // A refused turn, said once and retried until it is taken.
        compositor.set_verdict(test::Verdict::failed);
        scene.sensor().right();
        ASSERT_TRUE(test::wait_until([&] { return !daemon.err_so_far().empty(); }));
        EXPECT_EQ(daemon.err_so_far(), "tavo: the compositor refused to turn eDP-1 to 90\n");
        compositor.set_verdict(test::Verdict::succeeded);
        ASSERT_TRUE(turned_to(3)) << daemon.err_so_far();
        // A flood of changes by another client; the next turn still lands.
        compositor.flood("HDMI-A-1", 500);
        scene.sensor().normal();
        ASSERT_TRUE(turned_to(0)) << daemon.err_so_far();
        EXPECT_EQ(compositor.enabled("HDMI-A-1"), model.monitor_enabled) << "the monitor is left as it was";
        // The compositor's exit ends the daemon at once.
        compositor.close_clients();
        const ProcessResult result = daemon.wait();
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_THAT(result.err, testing::StartsWith("tavo: the compositor refused to turn eDP-1 to 90\n"
                                                    "Failed to read display changes.: "));
    }
}

TEST_F(WaylandProcess, ModelledCompositorsThatCannotBeTurnedSaySoAtStartUp) {
    test::Answering sway_headless;
    sway_headless.heads_without_mode = true;
    const struct {
        const char* name;
        test::CompositorSetup setup;
        std::string err;
    } cases[] = {
        // labwc may keep the protocol for privileged clients: no manager global.
        {"labwc refusing this client",
         [] {
             test::CompositorSetup setup = test::one_head();
             setup.managers = 0;
             return setup;
         }(),
         "Error: \"Unable to find supported Xorg process or wayland compositor: Compositor does not support "
         "wlr_output_management_v1..\"\n"},
        {"sway 1.7 on headless outputs",
         [&] {
             test::CompositorSetup setup;
             setup.heads = {{"eDP-1", false, 0}};
             setup.answering = sway_headless;
             return setup;
         }(),
         "Error: \"Failed to get current display rotation\"\n"
         "tavo: output \"eDP-1\" is switched off, so it reports no rotation\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const test::StubDesktop scene(test::Pidof::nothing);
        test::TestCompositor compositor(c.setup, scene.wayland_socket());
        const ProcessResult result = run_command(scene.wayland_command({}));
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(WaylandProcess, HooksDoNotInheritTheUsedWaylandSocket) {
    // The test compositor starts tavo on a socket pair, as compositors start
    // their own clients; a second output must be named in the configuration.
    const auto log = desktop.root() / "requests";
    const auto hook_env = desktop.root() / "hook-env";
    sensor_.left();
    const ProcessResult result = run_command(
        Command{{TEST_COMPOSITOR_BINARY, "--socket", (desktop.root() / "compositor").string(), "--log", log.string(),
                 "--serial", "3", "--head", "eDP-1,on,0", "--head", "HDMI-A-1,on,0", "--", TAVO_BINARY, "--device",
                 sensor_.pattern(), "--oneshot", "--hooks", "env > " + hook_env.string()},
                {test::path_with(desktop.bin())}});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    const std::string environment = test::read_file(hook_env);
    EXPECT_THAT(environment, HasSubstr("ORIENTATION=270\n"));
    EXPECT_THAT(environment, Not(HasSubstr("WAYLAND_SOCKET")));
    EXPECT_THAT(test::read_file(log), HasSubstr("zwlr_output_manager_v1#1.create_configuration 3\n"
                                                "zwlr_output_configuration_v1.enable_head eDP-1\n"
                                                "zwlr_output_configuration_head_v1.set_transform 1\n"
                                                "zwlr_output_configuration_v1.enable_head HDMI-A-1\n"
                                                "zwlr_output_configuration_v1.apply\n"));
}

TEST_F(WaylandProcess, WaylandDebugStillTracesTheProtocol) {
    sensor_.left();
    const ProcessResult result =
        run_command(Command{{TEST_COMPOSITOR_BINARY, "--socket", (desktop.root() / "compositor").string(), "--head",
                             "eDP-1", "--", TAVO_BINARY, "--device", sensor_.pattern(), "--oneshot"},
                            {test::path_with(desktop.bin()), "WAYLAND_DEBUG=client"}});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("-> zwlr_output_manager_v1@"));
    EXPECT_THAT(result.err, HasSubstr(".set_transform(1)"));
}

} // namespace
} // namespace tavo
