// SPDX-License-Identifier: MIT
// swaymsg that hangs or lists too much or nonsense, and keyboards left off
// when the daemon ends, met by the built daemon
// on the test compositor, named sway, with a pidof stub that answers for sway.
#include "compositor_requests.hpp"
#include "stub_desktop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <thread>

namespace tavo {
namespace {

using test::keyboard_commands;
using test::one_head;
using test::Pidof;
using test::ProcessResult;
using test::requests_containing;
using test::RunningProcess;
using test::set_transform_request;
using test::StubDesktop;
using test::wait_until;

TEST(SwaymsgFaults, AListingThatHangsIsEndedAfterFiveSecondsAndEndsTheRun) {
    StubDesktop scene(Pidof::sway);
    const test::ProcessName compositor_is_sway("sway"); // the test compositor runs in this process
    scene.script("swaymsg", "if [[ $1 == -t ]]; then\nexec sleep 600\nfi\n" + scene.record("swaymsg \"$@\"") + "\n");
    const test::TestCompositor compositor(one_head(), scene.wayland_socket());
    RunningProcess daemon(scene.wayland_command({"--disable-keyboard"}));
    scene.sensor().left();
    std::vector<int> children;
    ASSERT_TRUE(wait_until([&] {
        children = test::children_of(daemon.pid());
        return children.size() == 1 && test::read_file("/proc/" + std::to_string(children[0]) + "/comm") == "sleep\n";
    }));
    // The screen was turned first; the daemon waits for swaymsg, but not
    // for ever.
    EXPECT_EQ(requests_containing(compositor, set_transform_request),
              std::vector<std::string>{set_transform_request + "1"});
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.exit_status, 101);
    EXPECT_EQ(result.err, "Swaymsg get inputs command failed: swaymsg did not finish within 5 s\n");
    EXPECT_EQ(test::state_of(children[0]), '?') << "the hung swaymsg is ended and reaped";
    EXPECT_TRUE(keyboard_commands(scene).empty());
}

TEST(SwaymsgFaults, WithoutSwaysockRealSwaymsgSaysWhy) {
    // The screen turns; the keyboards cannot be listed, and swaymsg's own
    // reason is the message, not the JSON reader's complaint about nothing.
    StubDesktop scene(Pidof::sway);
    std::filesystem::remove(scene.bin() / "swaymsg");
    const test::ProcessName compositor_is_sway("sway");
    const test::TestCompositor compositor(one_head(), scene.wayland_socket());
    scene.sensor().left();
    const ProcessResult result = test::run_command(scene.wayland_command({"--disable-keyboard", "--oneshot"}));
    EXPECT_EQ(requests_containing(compositor, set_transform_request),
              std::vector<std::string>{set_transform_request + "1"});
    EXPECT_EQ(result.exit_status, 101);
    // swaymsg's line carries its own time stamp and source position.
    EXPECT_TRUE(result.err.starts_with("Swaymsg get inputs command failed: swaymsg exited with status 1: "))
        << result.err;
    EXPECT_TRUE(result.err.ends_with("Unable to retrieve socket path\n")) << result.err;
}

TEST(SwaymsgFaults, KeyboardsSwitchedOffAreSwitchedBackOnAtEveryWayOutOfARun) {
    const std::string keyboard = "\"0:0:virtual_keyboard\"";
    const struct {
        const char* name;
        bool by_signal;            ///< SIGTERM; otherwise a fatal failure (the sensor unreadable)
        bool restore_fails;        ///< swaymsg lists nonsense by the time the daemon ends
        bool restore_slow = false; ///< swaymsg lists after longer than a stop's grace for a helper
    } cases[] = {
        {"a fatal failure", false, false},
        {"a fatal failure, then a failing restore", false, true},
        {"a stop signal, then a failing restore", true, true},
        {"a stop signal, then a slow restore", true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubDesktop scene(Pidof::sway);
        const test::ProcessName compositor_is_sway("sway"); // the test compositor runs in this process
        const std::filesystem::path broken = scene.root() / "broken";
        const std::filesystem::path slow = scene.root() / "slow";
        scene.script("swaymsg", scene.record("swaymsg \"$@\"") + "\n[[ -e '" + slow.string() +
                                    "' ]] && sleep 1\nif [[ $1 == -t && -e '" + broken.string() +
                                    "' ]]; then\necho '{}'\nelif [[ $1 == -t ]]; then\necho '[{\"identifier\": " +
                                    keyboard + ", \"type\": \"keyboard\"}]'\nfi\n");
        const test::TestCompositor compositor(one_head(), scene.wayland_socket());
        RunningProcess daemon(scene.wayland_command({"--disable-keyboard"}));
        scene.sensor().left();
        ASSERT_TRUE(wait_until([&] { return !keyboard_commands(scene).empty(); })) << daemon.err_so_far();
        if (c.restore_fails) {
            test::write_file(broken, "");
        }
        if (c.restore_slow) {
            test::write_file(slow, "");
        }
        if (c.by_signal) {
            daemon.send_signal(SIGTERM);
        } else {
            test::write_file(scene.axis_file('x'), "\xff\n");
        }
        const ProcessResult result = daemon.wait();
        std::string err = c.restore_fails ? "tavo: the keyboards could not be switched back on: Unable to deserialize "
                                            "swaymsg JSON output: expected an array, found object\n"
                                          : "";
        if (!c.by_signal) {
            err += "Failed to read accelerometer file " + scene.axis_file('x').string() +
                   ": stream did not contain valid UTF-8\n";
        }
        EXPECT_EQ(result.err, err);
        EXPECT_EQ(result.signal, c.by_signal ? std::optional<int>(SIGTERM) : std::nullopt);
        EXPECT_EQ(result.exit_status, c.by_signal ? std::nullopt : std::optional<int>(101));
        std::vector<std::string> commands{keyboard + " disabled"};
        if (!c.restore_fails) {
            commands.push_back(keyboard + " enabled");
        }
        EXPECT_EQ(keyboard_commands(scene), commands);
    }
}

TEST(SwaymsgFaults, AMegabyteListingIsReadWhole) {
    StubDesktop scene(Pidof::sway);
    const test::ProcessName compositor_is_sway("sway"); // the test compositor runs in this process
    std::string listing = "[";
    for (int i = 0; listing.size() < (1 << 20); ++i) {
        listing += R"({"identifier": "1:)" + std::to_string(i) +
                   R"(:Some Mouse", "name": "Some Mouse", "type": "pointer", "libinput": {"accel_speed": 0.0}},)";
        if (i == 3) {
            listing += R"({"identifier": "1:1:first", "type": "keyboard"},)";
        }
    }
    listing += R"({"identifier": "1:1:last", "type": "keyboard"}])";
    scene.stub("swaymsg", listing);
    const test::TestCompositor compositor(one_head(), scene.wayland_socket());
    scene.sensor().right();
    const ProcessResult result = test::run_command(scene.wayland_command({"--oneshot", "--disable-keyboard"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(keyboard_commands(scene), (std::vector<std::string>{"\"1:1:first\" disabled", "\"1:1:last\" disabled"}));
}

TEST(SwaymsgFaults, BadListingsEndTheDaemonWithTheDeserializeFailure) {
    const struct {
        const char* name;
        std::string listing;
    } cases[] = {
        {"invalid UTF-8 in an identifier", "[{\"type\": \"keyboard\", \"identifier\": \"\xff\"}]"},
        {"invalid UTF-8 between values", "[{\"type\": \"keyboard\"}\xc0]"},
        // Found by fuzzing: a number beyond double range and a NUL byte
        // before trailing text.
        {"a number out of range", R"([{"type": "pointer", "accel": 1e400}])"},
        {"text after a NUL byte", std::string("[]\0 garbage", 11)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StubDesktop scene(Pidof::sway);
        const test::ProcessName compositor_is_sway("sway");
        scene.stub("swaymsg", c.listing);
        const test::TestCompositor compositor(one_head(), scene.wayland_socket());
        scene.sensor().left();
        const ProcessResult result = test::run_command(scene.wayland_command({"--oneshot", "--disable-keyboard"}));
        EXPECT_EQ(result.exit_status, 101);
        EXPECT_EQ(result.err.rfind("Unable to deserialize swaymsg JSON output: ", 0), 0U) << result.err;
        EXPECT_TRUE(keyboard_commands(scene).empty());
    }
}

} // namespace
} // namespace tavo
