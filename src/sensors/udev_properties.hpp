// SPDX-License-Identifier: MIT
// udev's properties of a device (ACCEL_MOUNT_MATRIX, ACCEL_LOCATION), read
// through libudev. libudev is loaded only when something asks, so that a run
// without the sensor options maps, reads and allocates nothing for it.
#pragma once

#include "base/tavo.hpp"

#include <optional>
#include <string>

namespace tavo {

/// The value of udev property `name` of the device in `folder`, whose real
/// path (symbolic links followed) is looked up under /sys. Absent when that
/// path is not under /sys (libudev is not loaded then), when udev knows no
/// such device or when the device has no such property. An error text when
/// libudev (libudev.so.1) cannot be loaded. Loads it on the first call that
/// needs it and keeps it.
Expected<std::optional<std::string>> udev_property(const std::string& folder, const char* name);

/// While one lives, udev_property keeps each folder's real path and udev's
/// device, so that a second property of one device (its location, then its
/// mount matrix) walks its path once. Start-up holds one while it finds its
/// sensors; outside one (a sensor found again later) each call asks anew.
class UdevLookups {
public:
    UdevLookups();
    ~UdevLookups();
    UdevLookups(const UdevLookups&) = delete;
    UdevLookups& operator=(const UdevLookups&) = delete;

private:
    bool owner_ = false;
};

} // namespace tavo
