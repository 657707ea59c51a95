// SPDX-License-Identifier: MIT
// --follow-screen-power as a user runs it: the built daemon against the test
// compositor with wlr-output-power-management (its screens switched off and
// on as the compositor's idle handling does), against one without it, and
// on X11; pidof sees no sway.
#include "compositor_requests.hpp"
#include "stub_desktop.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

namespace tavo {
namespace {

using namespace std::chrono_literals;
using test::ProcessResult;
using test::requests_containing;
using test::RunningProcess;
using test::set_transform_request;
using test::wait_until;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A prefix of both interface names, the manager's and the power object's, so one search finds
// requests to either.
const std::string power_request = "zwlr_output_power";

struct PowerScene {
    // Members are built in the order of their declaration, so `desktop` must stay above
    // `compositor`, whose socket path comes from it.
    explicit PowerScene(bool output_power) : compositor(setup(output_power), desktop.wayland_socket()) {}

    // Static, because it is called while the members are still being built.
    static test::CompositorSetup setup(bool output_power) {
        test::CompositorSetup setup = test::one_head();
        setup.output_power = output_power;
        return setup;
    }
    [[nodiscard]] std::string status() const {
        // tavoctl finds the daemon through the runtime folder. Before the daemon answers, the text
        // simply lacks the words looked for, so callers poll this or print it on failure.
        const ProcessResult result =
            test::run_command({{TAVOCTL_BINARY, "status"}, {"XDG_RUNTIME_DIR=" + desktop.runtime_dir().string()}, 20s});
        return result.out;
    }
    // `turns` is the total since the compositor started, not the number of new ones, and it must
    // match exactly: once a further request has come, a wait for the lower number fails.
    [[nodiscard]] bool turned(std::size_t turns) const {
        return wait_until([&] { return requests_containing(compositor, set_transform_request).size() == turns; });
    }

    test::StubDesktop desktop{test::Pidof::nothing};
    test::TestCompositor compositor;
};

TEST(ScreenPower, NoPassWhileTheCompositorHasTheScreenOffAndOneAtOnceWhenItIsOn) {
    PowerScene scene(true);
    scene.desktop.sensor().left();
    // A pause of an hour: the pass after the screen comes on is its own.
    RunningProcess daemon(
        scene.desktop.command({"--follow-screen-power", "--sleep", "3600000"}, {scene.desktop.wayland_display()}));
    ASSERT_TRUE(scene.turned(1)) << daemon.err_so_far();

    scene.compositor.set_power("eDP-1", false);
    // The daemon must have taken in the power event before its silence is measured, or handling
    // that event would itself count as a wakeup.
    ASSERT_TRUE(wait_until([&] { return scene.status().find(", screen off") != std::string::npos; })) << scene.status();
    // Tilted while off: no sensor read, no timer, no wakeup at all.
    scene.desktop.sensor().right();
    EXPECT_TRUE(test::stays_silent(daemon.pid()));
    EXPECT_EQ(requests_containing(scene.compositor, set_transform_request).size(), 1U);

    scene.compositor.set_power("eDP-1", true);
    // With a pause of an hour, a second turn within this wait can only come from the screen's
    // return, not from the timer.
    ASSERT_TRUE(scene.turned(2)) << daemon.err_so_far();
    // Transform 3 is Wayland's 270, while the status calls the same position right (90): the two
    // count in opposite directions.
    EXPECT_EQ(requests_containing(scene.compositor, set_transform_request).back(), set_transform_request + "3");
    EXPECT_THAT(scene.status(), testing::StartsWith("eDP-1: right (90), unlocked, wlroots, pid "));
    EXPECT_THAT(scene.status(), testing::Not(HasSubstr("screen off")));

    // Read-only: one power object asked for, and no mode ever set.
    EXPECT_EQ(requests_containing(scene.compositor, "get_output_power"),
              std::vector<std::string>{"zwlr_output_power_manager_v1.get_output_power wl_output"});
    // The dot after the name keeps the manager's request out, so this covers requests made on the
    // power object itself. It is checked before the daemon is stopped, while the object is in use.
    EXPECT_THAT(requests_containing(scene.compositor, "zwlr_output_power_v1."), IsEmpty());
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "");
}

TEST(ScreenPower, AScreenOffAtStartUpHoldsTheFirstPass) {
    PowerScene scene(true);
    // Switched off before the daemon starts, so the first state it learns is off and no earlier
    // pass can have turned the screen.
    scene.compositor.set_power("eDP-1", false);
    scene.desktop.sensor().left();
    RunningProcess daemon(scene.desktop.wayland_command({"--follow-screen-power"}));
    // Once the status says off, the daemon is up and knows the power; without this wait, the
    // missing turn below could just mean that it was still starting.
    ASSERT_TRUE(wait_until([&] { return scene.status().find(", screen off") != std::string::npos; }))
        << daemon.err_so_far();
    EXPECT_TRUE(test::stays_silent(daemon.pid()));
    EXPECT_THAT(requests_containing(scene.compositor, set_transform_request), IsEmpty());
    // The sensor has said left all along, so the held first pass needs nothing but the screen to
    // turn it.
    scene.compositor.set_power("eDP-1", true);
    EXPECT_TRUE(scene.turned(1)) << daemon.err_so_far();
}

TEST(ScreenPower, WhereThePowerCannotBeFollowedThePassesRunAsWithoutTheOption) {
    const std::string prefix = "tavo: the screen's power is not followed: ";
    {
        SCOPED_TRACE("a compositor without power management");
        PowerScene scene(false);
        scene.desktop.sensor().left();
        RunningProcess daemon(scene.desktop.wayland_command({"--follow-screen-power"}));
        EXPECT_TRUE(scene.turned(1)) << daemon.err_so_far();
        daemon.send_signal(SIGTERM);
        // The whole error output is compared, so the notice must come exactly once and with
        // nothing beside it.
        EXPECT_EQ(daemon.wait().err,
                  prefix + "the compositor offers no output power management (wlr-output-power-management)\n");
    }
    {
        SCOPED_TRACE("X11");
        test::StubDesktop desktop;
        desktop.sensor().left();
        RunningProcess daemon(desktop.command({"--sleep", "20", "--follow-screen-power", "-h", desktop.hook("after")}));
        // There is no compositor to ask on X11, so the hook's recorded call is the sign that a
        // pass has turned the screen.
        ASSERT_TRUE(wait_until([&] { return desktop.calls_of("after").size() == 1; })) << daemon.err_so_far();
        daemon.send_signal(SIGTERM);
        EXPECT_EQ(daemon.wait().err, prefix + "only Wayland compositors tell when the screen is off\n");
    }
}

TEST(ScreenPower, ADefaultRunAsksForNoPowerObject) {
    PowerScene scene(true);
    scene.desktop.sensor().left();
    RunningProcess daemon(scene.desktop.wayland_command({}));
    ASSERT_TRUE(scene.turned(1)) << daemon.err_so_far();
    // The screen off means nothing to it: it goes on reading.
    scene.compositor.set_power("eDP-1", false);
    scene.desktop.sensor().right();
    // The second turn comes while the compositor has the screen off, which shows that the power
    // holds back no pass unless the option is given.
    EXPECT_TRUE(scene.turned(2)) << daemon.err_so_far();
    EXPECT_THAT(requests_containing(scene.compositor, power_request), IsEmpty());
    // A power object is asked for by naming a wl_output, as the request recorded in the first test
    // shows, so a default run has no cause to mention one.
    EXPECT_THAT(requests_containing(scene.compositor, "wl_output"), IsEmpty());
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "");
}

} // namespace
} // namespace tavo
