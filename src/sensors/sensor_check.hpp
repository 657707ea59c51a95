// SPDX-License-Identifier: MIT
// The accelerometer's lines of `tavo --check`: which folders the --device
// pattern finds, which one tavo reads and why, and a reading now; when none
// is found, what the kernel has (the IIO bus, the sensor hubs' drivers) and
// what to try. --list-sensors says the same when it finds nothing.
#pragma once

#include "base/check_line.hpp"
#include "base/tavo.hpp"

#include <string>
#include <vector>

namespace tavo {

/// Where the kernel tells what it has; the machine's own unless a test says.
struct KernelFolders {
    std::string iio_devices = "/sys/bus/iio/devices";
    std::string modules = "/sys/module";
};

/// The drivers that give a convertible its accelerometer, as /sys/module
/// names them: Intel's sensor hub (three, in the order they load), AMD's,
/// and the two common I2C chips.
inline constexpr const char* sensor_drivers[] = {"intel_ish_ipc", "intel_ishtp_hid",  "hid_sensor_accel_3d",
                                                 "amd_sfh",       "bmc150_accel_i2c", "kxcjk_1013"};

/// The accelerometer as a run would find it with `settings` (the search, the
/// selection among several folders, --mount-matrix), in lines: a fail line
/// when a run would not start for it. Reads each axis file once; changes
/// nothing. Unlistable folders are said on standard output as a run says them.
std::vector<CheckLine> check_accelerometer(const Settings& settings, const KernelFolders& kernel = {});

/// The lines for a pattern that finds no axis file at all: the IIO bus, the
/// drivers loaded, what to try. `unlistable` is the search's first
/// unlistable folder line ("" for none).
std::vector<CheckLine> no_accelerometer_lines(const Settings& settings, const std::string& unlistable,
                                              const KernelFolders& kernel = {});

} // namespace tavo
