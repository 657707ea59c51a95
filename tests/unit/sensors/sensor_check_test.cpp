// SPDX-License-Identifier: MIT
#include "sensors/sensor_check.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavo {
namespace {

namespace fs = std::filesystem;

/// A kernel with these modules loaded and these IIO devices (by name).
KernelFolders kernel_with(const test::TempDir& dir, std::vector<std::string> modules,
                          std::optional<std::vector<std::string>> devices) {
    const KernelFolders kernel{(dir / "iio").string(), (dir / "module").string()};
    // Made even when no module is listed, so the "nothing loaded" case has an empty module folder,
    // not a missing one.
    fs::create_directories(kernel.modules);
    for (const std::string& module : modules) {
        fs::create_directories(fs::path(kernel.modules) / module);
    }
    // No list and an empty list are different kernels: std::nullopt leaves the iio folder
    // uncreated, which the first case expects to read " does not exist: no IIO driver is loaded",
    // while {} makes an empty folder, expected as " has no device".
    if (devices) {
        fs::create_directories(kernel.iio_devices);
        for (std::size_t i = 0; i < devices->size(); ++i) {
            // Numbered from 0 in the list's order, so {"hinge"} becomes iio:device0, the folder
            // the third case expects in " has iio:device0 (hinge)".
            const fs::path device = fs::path(kernel.iio_devices) / ("iio:device" + std::to_string(i));
            fs::create_directories(device);
            // The file ends in a newline, as sysfs attributes do, yet the expected "(hinge)" has
            // none: the name must come back without it.
            test::write_file(device / "name", (*devices)[i] + "\n");
        }
    }
    return kernel;
}

TEST(NoAccelerometer, SaysWhatTheKernelHasAndWhatToLoadNext) {
    const struct {
        const char* what;
        std::vector<std::string> modules;
        std::optional<std::vector<std::string>> devices;
        std::string device_pattern; ///< "" for the default
        std::string iio_line;       ///< the found text after the folder
        // Compared as a prefix: "loaded: intel_ish_ipc" would also accept a longer list that
        // begins with it.
        std::string drivers_found;
        std::string drivers_todo; ///< its start
        std::string accelerometer_todo;
    } cases[] = {
        {"nothing loaded",
         {},
         std::nullopt,
         "",
         " does not exist: no IIO driver is loaded",
         "none of intel_ish_ipc, intel_ishtp_hid, hid_sensor_accel_3d, amd_sfh, bmc150_accel_i2c, kxcjk_1013 is loaded",
         "on Intel modprobe intel_ish_ipc intel_ishtp_hid hid_sensor_accel_3d, on AMD modprobe amd_sfh",
         "load the sensor's driver (below)"},
        {"the hub without its HID client",
         {"intel_ish_ipc"},
         std::vector<std::string>{},
         "",
         " has no device",
         "loaded: intel_ish_ipc",
         "modprobe intel_ishtp_hid, then hid_sensor_accel_3d",
         "load the sensor's driver (below)"},
        {"the hub's hinge but no accelerometer driver",
         {"intel_ish_ipc", "intel_ishtp_hid"},
         std::vector<std::string>{"hinge"},
         "",
         " has iio:device0 (hinge)",
         "loaded: intel_ish_ipc, intel_ishtp_hid",
         "modprobe hid_sensor_accel_3d",
         "load the sensor's driver (below)"},
        {"AMD's hub that found nothing",
         {"amd_sfh"},
         std::vector<std::string>{},
         "",
         " has no device",
         "loaded: amd_sfh",
         "the driver found no accelerometer: see what dmesg says of amd_sfh",
         "load the sensor's driver (below)"},
        {"a --device beside the kernel's devices",
         {"hid_sensor_accel_3d"},
         std::vector<std::string>{"accel_3d"},
         "/nowhere/iio:device*",
         " has iio:device0 (accel_3d)",
         "loaded: hid_sensor_accel_3d",
         "the driver found no accelerometer",
         "leave out --device, or give one of the folders in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each row, so no module or device of an earlier row shows up in a later
        // one.
        const test::TempDir dir;
        const KernelFolders kernel = kernel_with(dir, c.modules, c.devices);
        Settings settings;
        // An empty pattern keeps the default of Settings. The expected text below is built from
        // settings.device, so it holds for both.
        if (!c.device_pattern.empty()) {
            settings.device = c.device_pattern;
        }
        const std::vector<CheckLine> lines = no_accelerometer_lines(settings, "", kernel);
        ASSERT_EQ(lines.size(), 3U);
        EXPECT_EQ(lines[0].verdict, CheckVerdict::fail);
        EXPECT_EQ(lines[0].found,
                  "no folder matching " + settings.device + " has in_accel_x_raw, in_accel_y_raw or in_accel_z_raw");
        // Only the start is compared; the last row's text stops after "one of the folders in ".
        EXPECT_TRUE(lines[0].todo.starts_with(c.accelerometer_todo)) << lines[0].todo;
        EXPECT_EQ(lines[1].found, kernel.iio_devices + c.iio_line);
        EXPECT_EQ(lines[2].found.substr(0, c.drivers_found.size()), c.drivers_found) << lines[2].found;
        EXPECT_TRUE(lines[2].todo.starts_with(c.drivers_todo)) << lines[2].todo;
    }
}

} // namespace
} // namespace tavo
