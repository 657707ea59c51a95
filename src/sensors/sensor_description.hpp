// SPDX-License-Identifier: MIT
// What the kernel and udev say about one accelerometer folder: its name, where
// it sits (display or base), its mount matrix and the keys udev's hardware
// database matches it by; and what it reads now.
#pragma once

#include "base/orientation.hpp"
#include "base/tavo.hpp"
#include "sensors/mount_matrix.hpp"
#include "sensors/sensor_location.hpp"

#include <optional>
#include <string>

namespace tavo {

/// One IIO device folder as the listing and the calibration show it. Texts
/// that could not be read hold "unreadable (<path>: <OS error>)".
struct SensorDescription {
    std::string folder;
    std::string name;  ///< sysfs `name`; "" when absent
    std::string label; ///< sysfs `label`; "" when absent
    FoundLocation location;
    std::string sysfs_location; ///< sysfs `location` ("lid", "base" on older cros-ec kernels); "" when absent
    Expected<FoundMountMatrix> matrix{ErrorText{}};
    /// The `modalias` of the folder, else of the nearest usb, i2c or platform
    /// parent that has one, as udev's sensor rules take it ("" for none).
    std::string modalias;
};

/// Describes the folder, its location by find_sensor_location. Never fails;
/// what cannot be read is said so.
SensorDescription describe_sensor(const std::string& folder);

/// The raw x, y, z of a folder's three files in_accel_{x,y,z}_raw.
AccelerometerPaths axis_files_in(const std::string& folder);

/// Reads the three files of `paths` by the axis number rule, without the
/// matrix; an error text naming the first file that is missing or unreadable.
Expected<AccelSample> read_raw_reading(const AccelerometerPaths& paths);

/// The orientation tavo would choose for a raw reading with `settings`
/// (normalising, inverting, mapping; `matrix` applied first when given), or
/// nullopt when none is near enough (or the near one is not among
/// settings.orientations), so that tavo keeps what it has.
std::optional<Orientation> orientation_for(const AccelSample& raw, const MountMatrix* matrix, const Settings& settings);

/// The machine's DMI modalias from /sys/class/dmi/id/modalias; "" when absent.
std::string dmi_modalias();

/// udev's hwdb key for the sensor: "sensor:[<label>:]modalias:<modalias>:<dmi>",
/// the label part as udev's sensor rules make it: the sysfs label, else for
/// an unlabelled cros-ec accelerometer accel-display (location lid) or
/// accel-base (location base).
std::string hwdb_match(const SensorDescription& sensor, const std::string& dmi);

/// A reading as "x 12, y -998, z 40".
std::string format_reading(const AccelSample& raw);

} // namespace tavo
