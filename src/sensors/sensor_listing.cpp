// SPDX-License-Identifier: MIT
#include "sensors/sensor_listing.hpp"

#include "sensors/accelerometer.hpp"
#include "sensors/sensor_description.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tavo {

namespace {

void print_field(const char* field, const std::string& value) {
    std::printf("  %-14s%s\n", field, value.c_str());
}

std::string matrix_text(const Expected<FoundMountMatrix>& matrix) {
    if (!matrix) {
        return "unusable: " + matrix.error();
    }
    const FoundMountMatrix& found = matrix.value();
    std::string text = format_mount_matrix(found.matrix) + " (" + found.source + ")";
    if (found.from_kernel_or_udev) {
        text += determinant(found.matrix) < 0.0F ? ", a mirror" : "";
    }
    return text;
}

std::string choice_text(const Orientation* chosen) {
    return chosen != nullptr ? chosen->name : "none near enough (tavo keeps what the screen shows)";
}

/// What tavo chooses with the options given, and what it would choose with
/// --mount-matrix toggled, when that makes a difference.
std::string decision_text(const OrientationTable& table, const AccelSample& raw,
                          const Expected<FoundMountMatrix>& matrix, const Settings& settings) {
    const MountMatrix* kernel_matrix = matrix ? &matrix.value().matrix : nullptr;
    const Orientation* without = orientation_for(table, raw, nullptr, settings);
    if (!settings.mount_matrix) {
        std::string text = choice_text(without);
        if (kernel_matrix != nullptr) {
            const Orientation* with = orientation_for(table, raw, kernel_matrix, settings);
            if (with != without) {
                text += "; with --mount-matrix: " + choice_text(with);
            }
        }
        return text;
    }
    if (kernel_matrix == nullptr) {
        return "cannot tell: --mount-matrix has no usable matrix (tavo would not start)";
    }
    const Orientation* with = orientation_for(table, raw, kernel_matrix, settings);
    std::string text = choice_text(with);
    if (with != without) {
        text += "; without --mount-matrix: " + choice_text(without);
    }
    return text;
}

void print_sensor(const std::string& folder, const OrientationTable& table, const Settings& settings) {
    const SensorDescription sensor = describe_sensor(folder);
    std::printf("%s\n", folder.c_str());
    print_field("name:", sensor.name.empty() ? "(none)" : sensor.name);
    const FoundLocation& where = sensor.location;
    print_field("location:", where.location == SensorLocation::unstated
                                 ? "not said (udev takes display)"
                                 : std::string(location_name(where.location)) + " (" + where.source + ")");
    print_field("mount matrix:", matrix_text(sensor.matrix));
    const auto raw = read_raw_reading(axis_files_in(folder));
    if (!raw) {
        print_field("reading:", "cannot read: " + raw.error());
        print_field("tavo chooses:", "cannot tell");
    } else {
        print_field("reading:", format_reading(raw.value()));
        print_field("tavo chooses:", decision_text(table, raw.value(), sensor.matrix, settings));
    }
    std::printf("\n");
}

} // namespace

std::optional<std::string> list_sensors(const Settings& settings) {
    const std::vector<std::string> matches = list_axis_files(settings.device);
    std::vector<std::string> folders;
    for (const std::string& file : matches) {
        std::string folder = folder_of(file);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(std::move(folder));
        }
    }
    // From the same matches: a folder that cannot be listed is said once.
    const auto paths = accelerometer_from(matches, settings.device);
    if (folders.empty()) {
        return paths ? std::string("Unknown Accelerometer Device") : paths.error();
    }
    const OrientationTable table = make_orientation_table();
    std::printf("Accelerometers under %s:\n\n", settings.device.c_str());
    for (const std::string& folder : folders) {
        print_sensor(folder, table, settings);
    }
    if (!paths) {
        // Listed all the same: the listing is how one finds out why.
        std::printf("tavo cannot start with this --device: %s\n", paths.error().c_str());
    } else {
        std::printf("tavo reads x from %s\n          y from %s\n          z from %s\n", paths.value().x_path.c_str(),
                    paths.value().y_path.c_str(), paths.value().z_path.c_str());
    }
    std::fflush(stdout);
    return std::nullopt;
}

} // namespace tavo
