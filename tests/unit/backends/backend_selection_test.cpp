// SPDX-License-Identifier: MIT
#include "backends/backend_selection.hpp"

#include "backends/sway.hpp"
#include "backends/wlroots.hpp"
#include "backends/xorg.hpp"
#include "base/exit.hpp"
#include "base/orientation.hpp"
#include "fake_process_runner.hpp"
#include "test_compositor.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tavo {
namespace {

using test::FakeProcessRunner;
using testing::ElementsAre;

/// The argument vectors of the pidof runs, all of which must be captures.
std::vector<std::vector<std::string>> probes(const FakeProcessRunner& runner) {
    std::vector<std::vector<std::string>> seen;
    // The checks are EXPECTs, so one bad run is reported and the remaining argument vectors are
    // still collected for the caller's comparison.
    for (const auto& invocation : runner.invocations) {
        EXPECT_TRUE(invocation.captured);
        EXPECT_EQ(invocation.start_failed, "Pidof command failed to start");
        seen.push_back(invocation.argv);
    }
    return seen;
}

/// No Wayland compositor can be found from this process's environment while
/// a test runs, whatever the machine runs.
class SelectionTest : public testing::Test {
protected:
    // All three are unset because a Wayland client can get its connection from an inherited
    // descriptor, from a named socket, or from the default socket name in the runtime folder. The
    // environment member puts the old values back when the fixture is destroyed.
    SelectionTest() { environment.unset("WAYLAND_SOCKET").unset("WAYLAND_DISPLAY").unset("XDG_RUNTIME_DIR"); }

    test::ScopedEnvironment environment;
    FakeProcessRunner runner;
    Settings settings;
};

TEST_F(SelectionTest, RunningXServerGivesTheXorgBackend) {
    struct Case {
        std::string xorg_output;
        std::string x_output;
        std::vector<std::vector<std::string>> expected_probes;
    };
    // Each case pins how far the probing goes. Output for Xorg ends it after one run, and X is
    // asked only when the Xorg run printed nothing, as in the second case with its two probes.
    const std::vector<Case> cases{
        {"1234\n", "", {{"pidof", "Xorg"}}},
        {"", "77\n", {{"pidof", "Xorg"}, {"pidof", "X"}}},
        {"\n", "", {{"pidof", "Xorg"}}}, // one byte is enough
    };
    for (const auto& c : cases) {
        // A runner per case keeps the recorded runs apart, so the expected probes can be compared
        // as a whole list.
        FakeProcessRunner probed;
        probed.outputs[{"pidof", "Xorg"}] = c.xorg_output;
        probed.outputs[{"pidof", "X"}] = c.x_output;
        auto selected = select_backend(settings, probed);
        ASSERT_TRUE(selected.has_value()) << selected.error();
        // The cast gives null for a backend of another type, so this checks which class was chosen
        // and not just that there is one.
        EXPECT_NE(dynamic_cast<XorgBackend*>(selected.value().get()), nullptr);
        EXPECT_EQ(probes(probed), c.expected_probes);
    }
}

TEST_F(SelectionTest, XorgBackendGetsTheDisplayAndEveryTouchscreen) {
    settings.display = "HDMI-2";
    settings.touchscreens = {"pen one", "pen two"};
    runner.outputs[{"pidof", "Xorg"}] = "1\n";
    auto selected = select_backend(settings, runner);
    ASSERT_TRUE(selected.has_value()) << selected.error();
    settings = Settings{}; // the backend holds copies
    auto& backend = *selected.value();
    backend.apply_orientation(Orientation::normal);
    const auto rotation = backend.read_orientation();

    // Run 0 is the pidof probe, and runs 2 and 3 are the touchscreen calls in the order of the
    // settings. Index 2 of an xinput set-prop call is the device name. The size is an ASSERT
    // because the lines below index into the list.
    ASSERT_EQ(runner.invocations.size(), 5U);
    EXPECT_EQ(runner.invocations[2].argv.at(2), "pen one");
    EXPECT_EQ(runner.invocations[3].argv.at(2), "pen two");
    // Only pidof was given an output, so the xrandr listing names no display and the error has to
    // carry the configured HDMI-2.
    ASSERT_FALSE(rotation.has_value());
    EXPECT_EQ(rotation.error(), "Unable to determine rotation state: display HDMI-2 not found in xrandr output");
}

TEST_F(SelectionTest, NothingRunningGivesTheFinalMessage) {
    const auto selected = select_backend(settings, runner);
    ASSERT_FALSE(selected.has_value());
    EXPECT_EQ(selected.error(),
              "Unable to find supported Xorg process or wayland compositor: Could not connect to wayland socket..");
    // Both server names are asked, Xorg first, before the selection gives up.
    EXPECT_THAT(probes(runner), ElementsAre(ElementsAre("pidof", "Xorg"), ElementsAre("pidof", "X")));
}

TEST_F(SelectionTest, PidofThatCannotRunIsFatal) {
    runner.missing = {"pidof"};
    try {
        (void)select_backend(settings, runner);
        // Reached only when nothing was thrown. Without it the test would pass on a selection that
        // ignored the failure.
        ADD_FAILURE() << "selection went on without pidof";
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "Pidof command failed to start: No such file or directory");
    }
}

// Its empty output is no "no X server": a pidof killed (the OOM killer, a
// hardened /proc) said nothing at all.
TEST_F(SelectionTest, APidofKilledByASignalIsAStartupErrorNotNoServer) {
    // Signal 9 is the second value of the status, as the expected message shows.
    runner.failures[{"pidof", "Xorg"}] = test::FailedRun{ChildStatus{0, 9, 0}, ""};
    const auto selected = select_backend(settings, runner);
    ASSERT_FALSE(selected.has_value());
    EXPECT_EQ(selected.error(), "Pidof command failed to start: pidof Xorg was killed by signal 9 (Killed)");
    // X is not asked after this: a killed probe leaves the question open, so going on to the next
    // name would treat it as a "no".
    EXPECT_THAT(probes(runner), ElementsAre(ElementsAre("pidof", "Xorg")));
    // Called directly, the same failure arrives as an exception, while select_backend above
    // returned the same text as its error.
    try {
        (void)is_process_running(runner, "Xorg");
        ADD_FAILURE() << "a killed pidof was taken for an answer";
    } catch (const FatalError& error) {
        EXPECT_STREQ(error.what(), "Pidof command failed to start: pidof Xorg was killed by signal 9 (Killed)");
    }
}

TEST_F(SelectionTest, OnAWaylandCompositorTheOneAtTheOtherEndOfTheSocketDecides) {
    const test::TempDir dir;
    test::CompositorSetup setup;
    setup.heads = {{"eDP-1", true, 3}};
    const test::TestCompositor compositor(setup, dir / "wayland-test");
    // The variable holds the full path of the socket, which a Wayland client uses as it stands, so
    // XDG_RUNTIME_DIR can stay unset.
    environment.set("WAYLAND_DISPLAY", compositor.socket_path().string());
    settings.disable_keyboard = true;
    const std::vector<std::string> pidof_sway{"pidof", "sway"};
    // A sway runs somewhere on the machine, but the socket's peer is this
    // test: the plain wlroots backend, and pidof is not asked.
    runner.outputs[pidof_sway] = "4242\n";
    auto backend = select_backend(settings, runner);
    ASSERT_TRUE(backend) << backend.error();
    EXPECT_NE(dynamic_cast<WlrootsBackend*>(backend.value().get()), nullptr);
    EXPECT_THAT(runner.invocations, testing::IsEmpty());
    backend.value().reset();

    // From here this process, which is the socket's peer, goes by the name sway. The object has to
    // live until the second selection is done. With pidof's answer now empty, only the peer's name
    // can lead to the sway backend.
    const test::ProcessName sway("sway");
    runner.outputs[pidof_sway] = "";
    backend = select_backend(settings, runner);
    ASSERT_TRUE(backend) << backend.error();
    EXPECT_NE(dynamic_cast<SwayBackend*>(backend.value().get()), nullptr);
    EXPECT_THAT(runner.invocations, testing::IsEmpty());
}

TEST_F(SelectionTest, PidofDecidesOnlyWhenTheCompositorCannotBeNamed) {
    const std::vector<std::string> pidof_sway{"pidof", "sway"};
    // The three answers give false, true and true: a lone line feed is output too.
    for (const std::string answer : {"", "\n", "4242\n"}) {
        runner.invocations.clear();
        runner.outputs[pidof_sway] = answer;
        // Any output at all counts as a running sway.
        EXPECT_EQ(is_sway_compositor(std::nullopt, runner), !answer.empty()) << answer;
        // Exactly one run is expected per answer, which is why the list is cleared at the top of
        // the loop.
        EXPECT_THAT(runner.invocations, ElementsAre(testing::Field(&test::Invocation::argv, pidof_sway)));
    }
    // A pidof that cannot run does not keep a working compositor from use.
    for (const char* program : {"missing", "unwaitable"}) {
        test::FakeProcessRunner failing;
        (std::string(program) == "missing" ? failing.missing : failing.unwaitable).insert("pidof");
        // Both failures give false instead of an exception, unlike the Xorg probe, where a pidof
        // that cannot start is fatal.
        EXPECT_FALSE(is_sway_compositor(std::nullopt, failing)) << program;
    }
    // A known name settles the question alone. The runner still holds "4242\n" from the last round
    // of the loop, which would mean sway if it were asked, yet "phoc" gives false.
    EXPECT_TRUE(is_sway_compositor("sway", runner));
    EXPECT_FALSE(is_sway_compositor("phoc", runner));
}

} // namespace
} // namespace tavo
