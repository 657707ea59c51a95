// SPDX-License-Identifier: MIT
// The built-in touchscreens and pens found by themselves on X11: input
// devices emulated by umockdev as real kernels describe them in sysfs, the
// system's libwacom, and a recording xinput whose listing names them as the
// X drivers do (the libinput driver by the kernel's name, the wacom driver
// with a word after it).
#include "compositor_requests.hpp"
#include "stub_desktop.hpp"
#include "switch_bed.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace tavo {
namespace {

using test::Invocations;
using test::ProcessResult;
using ::testing::HasSubstr;
using ::testing::Not;

/// One input device as sysfs shows it: its name, INPUT_PROP bits, absolute
/// axes and keys (the kernel's hex bitmaps) and its ids.
struct InputDevice {
    int number;
    std::string parent; ///< the sysfs path of its HID device
    std::string name;
    std::string properties;
    std::string abs;
    std::string key;
    std::string bus, vendor, product;
};

// The bitmaps of the kinds: a multitouch screen (ABS_X, ABS_Y, ABS_MT_SLOT,
// ABS_MT_POSITION_X/Y, ABS_MT_TRACKING_ID; BTN_TOUCH), a pen (ABS_X, ABS_Y,
// ABS_PRESSURE, ABS_TILT_X/Y; BTN_TOOL_PEN, BTN_TOOL_RUBBER, BTN_TOUCH,
// BTN_STYLUS, BTN_STYLUS2) and a touchpad (the touchscreen's axes; BTN_LEFT,
// BTN_TOOL_FINGER and the taps).
constexpr const char* touch_abs = "260800000000003";
constexpr const char* touch_key = "400 0 0 0 0 0";
constexpr const char* pen_abs = "d000003";
constexpr const char* pen_key = "1c03 0 0 0 0 0";
constexpr const char* touchpad_key = "e420 10000 0 0 0 0";
constexpr const char* direct = "2";

const std::string i2c = "/devices/pci0000:00/0000:00:15.1/i2c_designware.1/i2c-1/";
const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/";

/// A convertible's own devices: an ELAN I2C touchscreen with its pen
/// (libwacom: built in), a Wacom I2C one (libwacom: built in; the wacom
/// driver's names), a Goodix I2C touchscreen libwacom does not know, and its
/// touchpad; then what is plugged in: a Wacom Intuos S drawing tablet, a
/// Cintiq 16 pen display, and a USB touch monitor libwacom does not know.
const std::vector<InputDevice> devices{
    {20, i2c + "i2c-ELAN2627:00/0018:04F3:2627.0001", "ELAN2627:00 04F3:2627", direct, touch_abs, touch_key, "0018",
     "04f3", "2627"},
    {21, i2c + "i2c-ELAN2627:00/0018:04F3:2627.0001", "ELAN2627:00 04F3:2627 Stylus", direct, pen_abs, pen_key, "0018",
     "04f3", "2627"},
    {22, i2c + "i2c-WACF2200:00/0018:056A:5218.0002", "Wacom HID 5218 Pen", direct, pen_abs, pen_key, "0018", "056a",
     "5218"},
    {23, i2c + "i2c-WACF2200:00/0018:056A:5218.0002", "Wacom HID 5218 Finger", direct, touch_abs, touch_key, "0018",
     "056a", "5218"},
    {24, i2c + "i2c-GXTP7386:00/0018:27C6:0113.0003", "GXTP7386:00 27C6:0113", direct, touch_abs, touch_key, "0018",
     "27c6", "0113"},
    {25, i2c + "i2c-ELAN0672:00/0018:04F3:3187.0004", "ELAN0672:00 04F3:3187 Touchpad", "5", touch_abs, touchpad_key,
     "0018", "04f3", "3187"},
    {26, usb + "0003:056A:0374.0005", "Wacom Intuos S Pen", "0", pen_abs, pen_key, "0003", "056a", "0374"},
    {27, usb + "0003:056A:0390.0006", "Wacom Cintiq 16 Pen", direct, pen_abs, pen_key, "0003", "056a", "0390"},
    {28, usb + "0003:222A:0001.0007", "ILITEK ILITEK-TP", direct, touch_abs, touch_key, "0003", "222a", "0001"},
};

/// What `xinput list --name-only` prints with all of them plugged in.
const std::string x_listing = "Virtual core pointer\n"
                              "Virtual core XTEST pointer\n"
                              "ELAN2627:00 04F3:2627\n"
                              "ELAN2627:00 04F3:2627 Stylus\n"
                              "Wacom HID 5218 Pen stylus\n"
                              "Wacom HID 5218 Pen eraser\n"
                              "Wacom HID 5218 Finger touch\n"
                              "GXTP7386:00 27C6:0113\n"
                              "ELAN0672:00 04F3:3187 Touchpad\n"
                              "Wacom Intuos S Pen stylus\n"
                              "Wacom Intuos S Pen eraser\n"
                              "Wacom Intuos S Pad pad\n"
                              "Wacom Cintiq 16 Pen stylus\n"
                              "Wacom Cintiq 16 Pen eraser\n"
                              "ILITEK ILITEK-TP\n"
                              "Virtual core keyboard\n"
                              "AT Translated Set 2 keyboard\n";

/// The X devices of the built-in ones, in the listing's order.
const std::vector<std::string> built_in_x_devices{
    "ELAN2627:00 04F3:2627",     "ELAN2627:00 04F3:2627 Stylus", "Wacom HID 5218 Pen stylus",
    "Wacom HID 5218 Pen eraser", "Wacom HID 5218 Finger touch",  "GXTP7386:00 27C6:0113",
};

/// The umockdev record of `chosen`.
std::string record_of(const std::vector<InputDevice>& chosen) {
    std::string text;
    for (const InputDevice& device : chosen) {
        const std::string input = device.parent + "/input/input" + std::to_string(device.number);
        const std::string event = "event" + std::to_string(device.number);
        const std::string minor = std::to_string(64 + device.number);
        text += "P: " + input + "/" + event + "\nN: input/" + event + "\nE: DEVNAME=/dev/input/" + event +
                "\nE: SUBSYSTEM=input\nE: MAJOR=13\nE: MINOR=" + minor + "\nA: dev=13:" + minor + "\nL: device=..\n\n";
        text += "P: " + input + "\nE: SUBSYSTEM=input\nA: name=" + device.name +
                "\nA: properties=" + device.properties + "\nA: capabilities/abs=" + device.abs +
                "\nA: capabilities/key=" + device.key + "\nA: id/bustype=" + device.bus +
                "\nA: id/vendor=" + device.vendor + "\nA: id/product=" + device.product + "\n\n";
    }
    return text;
}

const auto& set_prop = test::xinput_set_prop;

class X11Touch : public testing::Test {
protected:
    X11Touch() {
        desktop.find_touch_devices();
        desktop.stub("xinput", x_listing);
    }
    /// tavo with `args`, seeing the devices `chosen` (added once per test).
    [[nodiscard]] test::Command command(const std::vector<InputDevice>& chosen, const std::vector<std::string>& args) {
        if (!plugged_in_) {
            bed.add_record(record_of(chosen));
            plugged_in_ = true;
        }
        return desktop.command(args, bed.env());
    }

    test::StubDesktop desktop;
    test::SwitchBed bed;
    test::TempDir records;
    bool plugged_in_ = false;
};

TEST_F(X11Touch, EveryXDeviceOfTheBuiltInTouchscreensAndPensFollowsEachPosture) {
    for (const char* posture : {"left", "inverted", "right", "normal"}) {
        SCOPED_TRACE(posture);
        desktop.clear_log();
        desktop.set_listing(test::xrandr_listing(std::string(posture) == "normal" ? "left " : ""));
        desktop.sensor().hold(posture);
        const ProcessResult result = test::run_command(command(devices, {"--oneshot"}));
        EXPECT_EQ(result.exit_status, 0) << result.err;
        EXPECT_EQ(result.err, "");
        Invocations expected{{"xinput", "list", "--name-only"}};
        for (const std::string& device : built_in_x_devices) {
            expected.push_back(set_prop(device, posture));
        }
        EXPECT_EQ(desktop.calls_of("xinput"), expected);
    }
}

TEST_F(X11Touch, NamedTouchscreensAreTurnedAsGivenAndNothingIsLookedFor) {
    desktop.sensor().left();
    const ProcessResult result =
        test::run_command(command(devices, {"--oneshot", "--touchscreen", "Wacom Intuos S Pen stylus"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(desktop.calls_of("xinput"), (Invocations{set_prop("Wacom Intuos S Pen stylus", "left")}));
}

TEST_F(X11Touch, NothingBuiltInIsOneLineAtStartUpAndNoXinputAtAll) {
    // Only the touchpad and what is plugged in.
    const std::vector<InputDevice> external(devices.begin() + 5, devices.end());
    desktop.sensor().left();
    const ProcessResult result = test::run_command(command(external, {"--oneshot"}));
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "tavo: no built-in touchscreen or pen found, so none follows the screen; tavo --list-touch "
                          "shows what the kernel reports, --touchscreen names X input devices to turn\n");
    EXPECT_EQ(desktop.rotations(), std::vector<std::string>{"left"});
    EXPECT_TRUE(desktop.calls_of("xinput").empty());
}

TEST_F(X11Touch, AFailingListingIsOneWarningUntilItWorksAgain) {
    // The first two listings fail, as without a reachable server; the third works.
    const std::string counter = (records / "listings").string();
    desktop.script("xinput", desktop.record("xinput \"$@\"") + "\n[[ $1 == list ]] || exit 0\necho >>'" + counter +
                                 "'\nif [[ $(wc -l <'" + counter +
                                 "') -le 2 ]]; then echo 'Unable to connect to X server' >&2; exit 1; fi\nprintf '" +
                                 x_listing + "'\n");
    desktop.sensor().left();
    test::RunningProcess daemon(command(devices, {"--sleep", "20"}));
    ASSERT_TRUE(test::wait_until([&] { return desktop.rotations().size() == 1; })) << daemon.err_so_far();
    desktop.sensor().right();
    ASSERT_TRUE(test::wait_until([&] { return desktop.rotations().size() == 2; })) << daemon.err_so_far();
    desktop.sensor().normal();
    const auto last = set_prop(built_in_x_devices.back(), "normal");
    ASSERT_TRUE(test::wait_until([&] {
        const auto calls = desktop.calls_of("xinput");
        return !calls.empty() && calls.back() == last;
    })) << daemon.err_so_far();
    daemon.send_signal(SIGTERM);
    const ProcessResult result = daemon.wait();
    EXPECT_EQ(result.err, "tavo: warning: no touchscreen or pen follows the screen: xinput list exited with status 1: "
                          "Unable to connect to X server\n");
    // Nothing was turned while the listing failed.
    EXPECT_EQ(desktop.calls_of("xinput").size(), 3 + built_in_x_devices.size());
}

TEST_F(X11Touch, TheListingSaysWhatIsBuiltInAndByWhichRule) {
    const ProcessResult result = test::run_command(command(devices, {"--list-touch"}));
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Neither the touchpad nor the drawing tablet is direct.
    EXPECT_THAT(result.out, Not(HasSubstr("Touchpad")));
    EXPECT_THAT(result.out, Not(HasSubstr("Intuos")));
    const struct {
        const char* device;
        const char* placement;
    } cases[] = {
        {"event20: ELAN2627:00 04F3:2627\n  kind           touchscreen\n  ids            I2C 04f3:2627\n",
         "built in (libwacom: IntegratedIn=Display;System)"},
        {"event21: ELAN2627:00 04F3:2627 Stylus\n  kind           pen\n",
         "built in (libwacom: IntegratedIn=Display;System)"},
        {"event23: Wacom HID 5218 Finger\n", "built in (libwacom: IntegratedIn=Display;System)"},
        {"event24: GXTP7386:00 27C6:0113\n", "built in (on I2C, unknown to libwacom)"},
        {"event27: Wacom Cintiq 16 Pen\n", "external (libwacom: a pen display of its own, IntegratedIn=Display)"},
        {"event28: ILITEK ILITEK-TP\n", "external (on USB, unknown to libwacom)"},
    };
    for (const auto& c : cases) {
        const auto at = result.out.find(c.device);
        ASSERT_NE(at, std::string::npos) << c.device << result.out;
        const auto placement = result.out.find("  placement      ", at);
        EXPECT_EQ(result.out.substr(placement + 17, std::string(c.placement).size()), c.placement) << c.device;
    }
}

TEST_F(X11Touch, LibwacomIsLoadedOnX11AloneNeverInAWaylandRun) {
    const auto maps_libwacom = [](int pid) {
        return test::read_file("/proc/" + std::to_string(pid) + "/maps").find("libwacom") != std::string::npos;
    };
    desktop.sensor().left();
    test::RunningProcess x11(command(devices, {"--sleep", "20"}));
    ASSERT_TRUE(test::wait_until([&] { return desktop.calls_of("xinput").size() > 1; })) << x11.err_so_far();
    EXPECT_TRUE(maps_libwacom(x11.pid()));
    x11.send_signal(SIGTERM);
    (void)x11.wait();

    test::StubDesktop wayland(test::Pidof::nothing);
    test::TestCompositor compositor(test::one_head(), wayland.wayland_socket());
    wayland.sensor().left();
    test::Command on_wayland = wayland.wayland_command({});
    const std::vector<std::string> bed_env = bed.env();
    on_wayland.env.insert(on_wayland.env.end(), bed_env.begin(), bed_env.end());
    test::RunningProcess daemon(on_wayland);
    ASSERT_TRUE(test::wait_until([&] { return compositor.transform_of("eDP-1") == 1; })) << daemon.err_so_far();
    EXPECT_FALSE(maps_libwacom(daemon.pid()));
    daemon.send_signal(SIGTERM);
    EXPECT_EQ(daemon.wait().err, "");
}

} // namespace
} // namespace tavo
