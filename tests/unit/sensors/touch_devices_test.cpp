// SPDX-License-Identifier: MIT
#include "sensors/touch_devices.hpp"

#include <gtest/gtest.h>

namespace tavo {
namespace {

TEST(XDevicesOf, TheKernelsNameAloneOrWithAWordOfTheWacomDriver) {
    const std::vector<std::string> kernel{"ELAN2627:00 04F3:2627", "Wacom HID 5218 Pen"};
    const struct {
        const char* x_name;
        bool belongs;
    } cases[] = {
        {"ELAN2627:00 04F3:2627", true},
        {"Wacom HID 5218 Pen stylus", true},
        {"Wacom HID 5218 Pen eraser", true},
        {"Wacom HID 5218 Pen touch", true},
        {"Wacom HID 5218 Pen pad", true},
        // Another kernel device whose name begins with a built-in one's.
        {"ELAN2627:00 04F3:2627 Stylus", false},
        {"ELAN2627:00 04F3:26270", false},
        {"Wacom HID 5218 Pen stylus2", false},
        {"Wacom HID 5218", false},
        {"Virtual core pointer", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(x_devices_of({c.x_name}, kernel).size(), c.belongs ? 1U : 0U) << c.x_name;
    }
    // In the listing's order, each once; a kernel device without a name owns nothing.
    EXPECT_EQ(x_devices_of({"Wacom HID 5218 Pen eraser", "ELAN2627:00 04F3:2627", "Wacom HID 5218 Pen eraser", ""},
                           {"ELAN2627:00 04F3:2627", "Wacom HID 5218 Pen", ""}),
              (std::vector<std::string>{"Wacom HID 5218 Pen eraser", "ELAN2627:00 04F3:2627"}));
}

} // namespace
} // namespace tavo
