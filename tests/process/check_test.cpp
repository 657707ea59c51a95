// SPDX-License-Identifier: MIT
// `tavo --check` over the desktops the other tests build: the X11 stubs with
// the sensor held left (with and without --touchscreen), two labelled
// sensors, no sensor at all, the test
// compositor with and without the output manager, and real phoc asked for an
// output it does not have. Each run's lines are compared with a golden file
// in check/, and each run is shown to have changed nothing: no xrandr -o, no
// xinput set-prop, no hook, no configuration, no control socket.
#include "compositor_requests.hpp"
#include "convertible.hpp"
#include "real_peers.hpp"
#include "stub_desktop.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::Command;
using test::ProcessResult;
using test::StubDesktop;

/// The golden file's text with its placeholders filled: @ROOT@ the stub
/// desktop's folder, @BIN@ its stubs, @UID@ this user.
std::string golden(const std::string& name, const StubDesktop& desktop) {
    std::string text = test::read_file(fs::path(CHECK_GOLDEN_DIR) / (name + ".txt"));
    const std::pair<std::string, std::string> fills[] = {
        {"@BIN@", desktop.bin().string()},
        {"@ROOT@", desktop.root().string()},
        {"@UID@", std::to_string(::geteuid())},
    };
    for (const auto& [mark, value] : fills) {
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
            text.replace(at, mark.size(), value);
        }
    }
    return text;
}

/// tavo under umockdev-run with no devices: /sys and /dev/input are empty, so
/// what the check says of the kernel's sensors and switches is the same on
/// every machine.
Command without_devices(Command command) {
    command.argv.insert(command.argv.begin(), {"umockdev-run", "--"});
    command.env.emplace_back("ASAN_OPTIONS=verify_asan_link_order=0");
    return command;
}

/// A second sensor beside the desktop's, and a label on each.
void label_two_sensors(const StubDesktop& desktop) {
    const test::FakeSensor base(desktop.sensor().device_dir().parent_path(), 1);
    base.normal();
    test::write_file(desktop.sensor().device_dir() / "label", "accel-display\n");
    test::write_file(base.device_dir() / "label", "accel-base\n");
}

/// The peers a case starts, stopped when it ends.
struct Peers {
    std::unique_ptr<test::ProcessName> name;
    std::unique_ptr<test::TestCompositor> compositor;
    std::unique_ptr<test::Phoc> phoc;
};

struct CheckCase {
    const char* golden;
    test::Pidof pidof;
    /// Sets up the desktop and starts the peers; the environment they need.
    std::function<std::vector<std::string>(StubDesktop&, Peers&)> prepare;
    std::vector<std::string> args;
    int status;
};

std::vector<std::string> x11_left(const StubDesktop& desktop, Peers& /*peers*/) {
    desktop.sensor().left();
    desktop.stub("xinput", "Virtual core pointer\nELAN0732:00 04F3:22E1\n");
    return {};
}

/// The test compositor, its process called `name`, with eDP-1 turned left
/// and HDMI-A-1; `managers` output managers.
std::vector<std::string> compositor(const StubDesktop& desktop, Peers& peers, int managers, const char* name) {
    test::CompositorSetup setup = test::one_head(1);
    setup.heads.push_back({"HDMI-A-1", true, 0});
    setup.managers = managers;
    peers.name = std::make_unique<test::ProcessName>(name);
    peers.compositor = std::make_unique<test::TestCompositor>(setup, desktop.wayland_socket());
    return {desktop.wayland_display()};
}

const CheckCase cases[] = {
    {"x11_held_left", test::Pidof::x_server, x11_left, {}, 0},
    {"two_labelled_folders",
     test::Pidof::x_server,
     [](StubDesktop& desktop, Peers& peers) {
         label_two_sensors(desktop);
         return x11_left(desktop, peers);
     },
     {},
     0},
    {"no_sensor_folder", test::Pidof::x_server, x11_left, {"--device", "/sys/bus/iio/devices/iio:device*"}, 1},
    // Without --touchscreen, on a machine whose kernel reports none.
    {"x11_no_touch_found",
     test::Pidof::x_server,
     [](StubDesktop& desktop, Peers& peers) {
         desktop.find_touch_devices();
         return x11_left(desktop, peers);
     },
     {},
     0},
    {"compositor_with_manager",
     test::Pidof::nothing,
     [](StubDesktop& desktop, Peers& peers) { return compositor(desktop, peers, 1, "labwc"); },
     {"--tablet-mode-only", "--tablet-mode-source", "manual"},
     0},
    // sway, with --disable-keyboard as every case has it: no swaymsg runs.
    {"sway_compositor",
     test::Pidof::sway,
     [](StubDesktop& desktop, Peers& peers) { return compositor(desktop, peers, 1, "sway"); },
     {},
     0},
    {"compositor_without_manager",
     test::Pidof::nothing,
     [](StubDesktop& desktop, Peers& peers) { return compositor(desktop, peers, 0, "weston"); },
     {},
     1},
    {"phoc_unknown_display",
     test::Pidof::nothing,
     [](StubDesktop& /*desktop*/, Peers& peers) {
         peers.phoc = std::make_unique<test::Phoc>();
         return std::vector<std::string>{"WAYLAND_DISPLAY=" + peers.phoc->wayland_socket().string()};
     },
     {"--display", "DSI-1"},
     1},
};

TEST(Check, SaysWhatARunWouldFindAndChangesNothing) {
    if (const auto missing = test::missing_program({"umockdev-run", "phoc"})) {
        GTEST_SKIP() << *missing << " is not installed";
    }
    for (const CheckCase& each : cases) {
        SCOPED_TRACE(each.golden);
        StubDesktop desktop(each.pidof);
        Peers peers;
        const std::vector<std::string> env = each.prepare(desktop, peers);
        std::vector<std::string> args{
            "--check", "--hooks", desktop.hook("after"), "--beforehooks", desktop.hook("before"), "--disable-keyboard"};
        args.insert(args.end(), each.args.begin(), each.args.end());
        const ProcessResult result = test::run_command(without_devices(desktop.command(args, env)));
        EXPECT_EQ(result.out, golden(each.golden, desktop));
        EXPECT_EQ(result.exit_status, each.status) << result.err;
        // Read-only: the listings and pidof ran, nothing that acts did.
        for (const std::vector<std::string>& call : desktop.invocations()) {
            EXPECT_TRUE(call.size() == 1 || call[0] == "pidof" || (call[0] == "xinput" && call[1] == "list"))
                << testing::PrintToString(call);
        }
        if (peers.compositor) {
            for (const std::string& request : peers.compositor->requests()) {
                EXPECT_EQ(request.find("configuration"), std::string::npos) << request;
            }
            EXPECT_EQ(peers.compositor->transform_of("eDP-1"), 1);
        }
        if (peers.phoc) {
            EXPECT_EQ(peers.phoc->transform(), "normal");
        }
        EXPECT_FALSE(fs::exists(desktop.runtime_dir() / "tavo"));
    }
}

TEST(Check, WhatWouldEndARunEndsOnlyItsConcernsLine) {
    StubDesktop desktop;
    // A folder name that is not UTF-8: a run ends at once with status 101.
    const test::FakeSensor odd(desktop.root() / "odd\xff", 0);
    odd.normal();
    const ProcessResult result = test::run_command(desktop.command({"--check", "--device", odd.pattern()}));
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_TRUE(result.out.starts_with("fail    accelerometer: ")) << result.out;
    EXPECT_NE(result.out.find("\nok      display system: "), std::string::npos) << result.out;
}

TEST(Check, ASwitchThisUserMayNotReadPointsToTheUdevRule) {
    Convertible device;
    device.bed.add(9, true);
    device.bed.open_to_all();
    test::Command command = device.command({"--check", "--tablet-mode-source", "switch"});
    const test::Command nobody = device.desktop.command_as_nobody({});
    command.argv.insert(command.argv.begin(), nobody.argv.begin(), nobody.argv.begin() + 5);
    const ProcessResult result = test::run_command(command);
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_NE(result.out.find("\nfail    tablet mode: No readable tablet-mode switch: /dev/input/event9 (Intel HID "
                              "switches): Permission denied; try: tavo's udev rule 70-tavo-tablet-switch.rules "),
              std::string::npos)
        << result.out;
}

} // namespace
} // namespace tavo
