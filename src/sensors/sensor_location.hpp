// SPDX-License-Identifier: MIT
// Where an IIO sensor sits in a convertible: in the display (the lid) or in
// the keyboard base, as udev and the kernel say it.
#pragma once

#include <string>

namespace tavo {

enum class SensorLocation {
    unstated, ///< nobody says; a single sensor of a tablet or an older laptop
    display,  ///< in the display or lid: it turns with the screen
    base,     ///< in the keyboard base: it says nothing about the screen
};

/// A location and who stated it.
struct FoundLocation {
    SensorLocation location = SensorLocation::unstated;
    /// "udev ACCEL_LOCATION", "udev ACCEL_LOCATION lid", "sysfs label
    /// accel-display", "sysfs location lid"; "" when unstated.
    std::string source;
    /// Why udev could not be asked (libudev missing); the other sources still
    /// counted. "" when it was asked or had no say.
    std::string udev_error;
};

/// The location of the IIO device folder `folder`, first found: udev's
/// ACCEL_LOCATION of the device (`display`, `lid` or `base`; asked only for a
/// folder under /sys, libudev loaded on the first such call), then sysfs
/// `label` (`accel-display`, `accel-base`), then sysfs `location` (`lid`,
/// `base`, as the ChromeOS EC's driver gives it). A word none of these know,
/// or a file that cannot be read, states nothing and the next source counts.
FoundLocation find_sensor_location(const std::string& folder);

/// "display", "base" or "unstated".
const char* location_name(SensorLocation location);

} // namespace tavo
