// SPDX-License-Identifier: MIT
#include "sensors/sensor_description.hpp"

#include "base/sysfs_attribute.hpp"
#include "sensors/accelerometer.hpp"

#include <charconv>
#include <unistd.h>

namespace tavo {

namespace {

// Gathers what sysfs and udev tell of one accelerometer folder, and turns its raw axis files into
// a reading and an orientation. describe_sensor fills the description, whose label, name, location
// and modalias hwdb_match later joins with the DMI text into a key. Reading is separate:
// axis_files_in names the files, read_raw_reading parses them, and orientation_for applies matrix
// and settings to the result. Failures travel as texts or Expected errors.
constexpr const char* dmi_modalias_path = "/sys/class/dmi/id/modalias";

/// An attribute's text, "" when absent, or the reason it cannot be read.
std::string attribute_text(const std::string& path) {
    const auto text = read_attribute(path);
    if (!text) {
        // hwdb_match knows a failed label by the word this text starts with, so the two must
        // change together.
        return "unreadable (" + text.error() + ")";
    }
    return text.value().value_or("");
}

/// Whether a parent is one that udev's sensor rules match (SUBSYSTEMS ==
/// usb, i2c or platform). A folder without a subsystem link (no device of
/// the kernel's) is not ruled out.
bool rules_may_match(const std::string& folder) {
    char target[4096];
    // readlink adds no terminating zero, so the text below is built from the returned length.
    const ssize_t length = readlink((folder + "/subsystem").c_str(), target, sizeof target - 1);
    if (length < 0) {
        return true;
    }
    const std::string subsystem(target, static_cast<std::size_t>(length));
    // Keeps what follows the last slash: "../../../bus/i2c" gives "i2c". Without a slash, npos + 1
    // wraps to 0 and the whole text is kept.
    const std::string name = subsystem.substr(subsystem.rfind('/') + 1);
    return name == "usb" || name == "i2c" || name == "platform";
}

/// udev takes the modalias of the device or, when it has none, of the parent
/// that the rule matched (the nearest usb, i2c or platform device).
std::string find_modalias(const std::string& real_folder) {
    std::string folder = real_folder;
    // Depth 0 is the device itself, which is asked whatever its subsystem; parents must pass
    // rules_may_match. The walk ends at the top of the device tree, on a path of one character or
    // less, or after 16 folders.
    for (int depth = 0; depth < 16 && folder.size() > 1; ++depth) {
        if (depth == 0 || rules_may_match(folder)) {
            const auto text = read_attribute(folder + "/modalias");
            // An empty modalias counts as none, so the walk goes on to the parent.
            if (text && text.value() && !text.value()->empty()) {
                return *text.value();
            }
        }
        folder = folder_of(folder);
        if (folder == "/sys/devices" || folder == "/sys") {
            break;
        }
    }
    return "";
}

} // namespace

SensorDescription describe_sensor(const std::string& folder) {
    SensorDescription sensor;
    sensor.folder = folder;
    sensor.name = attribute_text(folder + "/name");
    sensor.label = attribute_text(folder + "/label");
    sensor.sysfs_location = attribute_text(folder + "/location");
    sensor.location = find_sensor_location(folder);
    // find_modalias climbs by cutting the path's text, and entries of the IIO bus folder are
    // links. Only the resolved path leads up through the device's real parents.
    const std::string real_folder = real_path(folder);
    sensor.matrix = find_mount_matrix(folder);
    sensor.modalias = find_modalias(real_folder);
    return sensor;
}

// Only puts the names together; a file that does not exist shows up when read_raw_reading tries
// it.
AccelerometerPaths axis_files_in(const std::string& folder) {
    return AccelerometerPaths{folder + "/in_accel_x_raw", folder + "/in_accel_y_raw", folder + "/in_accel_z_raw", {}};
}

Expected<AccelSample> read_raw_reading(const AccelerometerPaths& paths) {
    std::array<float, 3> values{};
    const std::array<const std::string*, 3> files{&paths.x_path, &paths.y_path, &paths.z_path};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        // An empty path means that no file was found for this axis, which is told apart from a
        // named file that has since gone.
        if (files[axis]->empty()) {
            return ErrorText{std::string("no ") + "xyz"[axis] + " axis file"};
        }
        const auto text = read_attribute(*files[axis]);
        if (!text) {
            return ErrorText{text.error()};
        }
        if (!text.value()) {
            return ErrorText{*files[axis] + ": no such file"};
        }
        values[axis] = parse_axis_text(*text.value());
    }
    return AccelSample{values[0], values[1], values[2]};
}

std::optional<Orientation> orientation_for(const AccelSample& raw, const MountMatrix* matrix,
                                           const Settings& settings) {
    const AccelSample sample = mount_and_normalise(raw, matrix, settings.normalization_factor);
    // The matrix and the normalising come first, then the mapping to the internal axes, and the
    // allowed orientations are applied last.
    return allowed_orientation(to_internal_xy(sample, settings), settings);
}

std::string dmi_modalias() {
    const auto text = read_attribute(dmi_modalias_path);
    return text && text.value() ? *text.value() : "";
}

std::string hwdb_match(const SensorDescription& sensor, const std::string& dmi) {
    std::string key = "sensor:";
    // A label that could not be read holds an error text, which must not end up in the key.
    if (!sensor.label.empty() && sensor.label.rfind("unreadable", 0) != 0) {
        key += sensor.label + ":";
    } else if (sensor.name == "cros-ec-accel" || sensor.name == "cros-ec-accel-legacy") {
        // udev's rules name an unlabelled cros-ec sensor by where it sits.
        if (sensor.sysfs_location == "lid") {
            key += "accel-display:";
        } else if (sensor.sysfs_location == "base") {
            key += "accel-base:";
        }
    }
    // With label "accel-base", modalias "m" and DMI text "d" the key is
    // "sensor:accel-base:modalias:m:d". An empty modalias leaves its place empty, with both colons
    // kept.
    return key + "modalias:" + sensor.modalias + ":" + dmi;
}

std::string format_reading(const AccelSample& raw) {
    std::string text;
    const std::array<float, 3> values{raw.x, raw.y, raw.z};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        std::array<char, 32> buffer{};
        // Writes the shortest text that reads back as the same float, whatever the locale: 12.0
        // becomes "12". No zero is added, so result.ptr marks the end.
        const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), values[axis]);
        text += std::string(axis > 0 ? ", " : "") + "xyz"[axis] + " " + std::string(buffer.data(), result.ptr);
    }
    return text;
}

} // namespace tavo
