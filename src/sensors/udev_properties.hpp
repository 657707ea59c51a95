// SPDX-License-Identifier: MIT
// udev's properties of a device (ACCEL_MOUNT_MATRIX, ACCEL_LOCATION), read
// through libudev. libudev is loaded only when something asks, so that a run
// without the sensor options maps, reads and allocates nothing for it.
#pragma once

#include "base/tavo.hpp"

#include <optional>
#include <string>

namespace tavo {

/// The value of udev property `name` of the device at `syspath` (a folder
/// under /sys; symbolic links are followed). Absent when udev knows no such
/// device or the device has no such property. An error text when libudev
/// (libudev.so.1) cannot be loaded. Loads it on the first call and keeps it.
Expected<std::optional<std::string>> udev_property(const std::string& syspath, const char* name);

} // namespace tavo
