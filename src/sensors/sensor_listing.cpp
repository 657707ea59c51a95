// SPDX-License-Identifier: MIT
#include "sensors/sensor_listing.hpp"

#include "base/exit.hpp"
#include "sensors/accelerometer.hpp"
#include "sensors/sensor_description.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

namespace tavo {

namespace {

/// The listing as it is written: every line escaped, since names, labels
/// and folder names come from the kernel, udev or whoever made the folder.
class Listing {
public:
    void line(std::string_view text) {
        text_ += escape_control_text(text);
        text_ += '\n';
    }
    void field(const char* name, const std::string& value) {
        char padded[32];
        std::snprintf(padded, sizeof padded, "  %-14s", name);
        line(padded + value);
    }
    [[nodiscard]] const std::string& text() const { return text_; }

private:
    std::string text_;
};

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

void print_sensor(Listing& out, const std::string& folder, const OrientationTable& table, const Settings& settings) {
    const SensorDescription sensor = describe_sensor(folder);
    out.line(folder);
    out.field("name:", sensor.name.empty() ? "(none)" : sensor.name);
    const FoundLocation& where = sensor.location;
    out.field("location:", where.location == SensorLocation::unstated
                               ? "not said (udev takes display)"
                               : std::string(location_name(where.location)) + " (" + where.source + ")");
    out.field("mount matrix:", matrix_text(sensor.matrix));
    const auto raw = read_raw_reading(axis_files_in(folder));
    if (!raw) {
        out.field("reading:", "cannot read: " + raw.error());
        out.field("tavo chooses:", "cannot tell");
    } else {
        out.field("reading:", format_reading(raw.value()));
        out.field("tavo chooses:", decision_text(table, raw.value(), sensor.matrix, settings));
    }
    out.line("");
}

} // namespace

std::optional<ErrorText> list_sensors(const Settings& settings, const StandardStreams& streams) {
    const auto search = list_axis_files(settings.device);
    if (!search) {
        return search.error_text();
    }
    std::vector<std::string> folders;
    for (const std::string& file : search.value().matches) {
        std::string folder = folder_of(file);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(std::move(folder));
        }
    }
    // From the same search: a folder that cannot be listed is said once.
    const auto paths = accelerometer_from(search.value(), settings.device);
    if (folders.empty()) {
        return paths ? ErrorText{"Unknown Accelerometer Device", search.value().unlistable} : paths.error_text();
    }
    const OrientationTable table = make_orientation_table();
    Listing out;
    out.line("Accelerometers under " + settings.device + ":");
    out.line("");
    for (const std::string& folder : folders) {
        print_sensor(out, folder, table, settings);
    }
    if (!paths) {
        // Listed all the same: the listing is how one finds out why.
        out.line("tavo cannot start with this --device: " + paths.error());
    } else {
        out.line("tavo reads x from " + paths.value().x_path);
        out.line("          y from " + paths.value().y_path);
        out.line("          z from " + paths.value().z_path);
    }
    // A listing that did not arrive (a full disk, a closed standard output)
    // is no success.
    return write_standard_output(streams, out.text());
}

} // namespace tavo
