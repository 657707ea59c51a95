// SPDX-License-Identifier: MIT
#include "sensors/sensor_listing.hpp"

#include "base/exit.hpp"
#include "base/sysfs_attribute.hpp"
#include "sensors/accelerometer.hpp"
#include "sensors/hinge_sensor.hpp"
#include "sensors/sensor_check.hpp"
#include "sensors/sensor_description.hpp"
#include "sensors/udev_monitor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

namespace tavo {

namespace {

/// The listing as it is written: every line escaped, since names, labels
/// and folder names come from the kernel, udev or whoever made the folder.
class Listing {
public:
    // The newline is added after the escaping, so it stays a real line break while control
    // characters in the text do not.
    void line(std::string_view text) {
        text_ += escape_control_text(text);
        text_ += '\n';
    }
    void field(const char* name, const std::string& value) {
        char padded[32];
        // Two blanks and a name padded to 14 characters make the values start in one column, after
        // 16 characters. A name too long for the buffer would be cut, not overrun it.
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
    // A negative determinant means that the matrix swaps left- and right-handed axes, as one that
    // only turns x into -x does (determinant -1). It is remarked on only for a matrix that the
    // kernel or udev supplied.
    if (found.from_kernel_or_udev) {
        text += determinant(found.matrix) < 0.0F ? ", a mirror" : "";
    }
    return text;
}

std::string choice_text(std::optional<Orientation> chosen, const Settings& settings) {
    if (chosen) {
        return std::string(xrandr_word(*chosen));
    }
    // With an orientation ruled out by the settings, a missing choice may come from that limit and
    // not from the angle, so the text mentions the option.
    const bool all_four = settings.orientations == std::array<bool, 4>{true, true, true, true};
    return all_four ? "none near enough (tavo keeps what the screen shows)"
                    : "none near enough among --orientations (tavo keeps what the screen shows)";
}

/// What tavo chooses with the options given, and what it would choose with
/// --mount-matrix toggled, when that makes a difference.
std::string decision_text(const AccelSample& raw, const Expected<FoundMountMatrix>& matrix, const Settings& settings) {
    // Null stands for a matrix that could not be had. The pointer refers into the caller's
    // `matrix` and is used only within this call.
    const MountMatrix* kernel_matrix = matrix ? &matrix.value().matrix : nullptr;
    // Needed in both cases: it is the answer itself without --mount-matrix, and what the other
    // answer is compared with when the option is on.
    const std::optional<Orientation> without = orientation_for(raw, nullptr, settings);
    if (!settings.mount_matrix) {
        std::string text = choice_text(without, settings);
        if (kernel_matrix != nullptr) {
            const std::optional<Orientation> with = orientation_for(raw, kernel_matrix, settings);
            // Two missing choices compare equal, so nothing is added for them; a choice on one
            // side only counts as a difference and is shown.
            if (with != without) {
                text += "; with --mount-matrix: " + choice_text(with, settings);
            }
        }
        return text;
    }
    if (kernel_matrix == nullptr) {
        return "cannot tell: --mount-matrix has no usable matrix (tavo would not start)";
    }
    const std::optional<Orientation> with = orientation_for(raw, kernel_matrix, settings);
    std::string text = choice_text(with, settings);
    if (with != without) {
        text += "; without --mount-matrix: " + choice_text(without, settings);
    }
    return text;
}

/// What tavo reads of the folder, or why nothing.
std::string reads_text(const std::string& folder, const FolderSelection& selection,
                       const Expected<AccelerometerPaths>& paths) {
    // The selection keeps the folders it set aside, marked with the cause, so a folder not found
    // here had no axis file in the search.
    const auto candidate = std::find_if(selection.folders.begin(), selection.folders.end(),
                                        [&folder](const CandidateFolder& c) { return c.folder == folder; });
    if (candidate == selection.folders.end()) {
        return "nothing: it has no in_accel_x_raw, in_accel_y_raw or in_accel_z_raw";
    }
    // Asked before `paths`, so that a folder with a cause of its own shows that one and not the
    // general start-up failure.
    switch (candidate->set_aside) {
    case SetAside::at_base: return "nothing: it sits in the keyboard base";
    case SetAside::display_elsewhere: return "nothing: another sensor sits in the display";
    case SetAside::no: break;
    }
    if (!paths) {
        return "nothing: tavo cannot start (see below)";
    }
    std::string axes;
    // The pairs hold pointers, so no path is copied. The first pair spells out its type and the
    // others follow it.
    for (const auto& [path, axis] :
         {std::pair{&paths.value().x_path, 'x'}, {&paths.value().y_path, 'y'}, {&paths.value().z_path, 'z'}}) {
        // The axes need not share a folder. If x and y come from this one and z from another, the
        // text here is "x, y".
        if (folder_of(*path) == folder) {
            axes += axes.empty() ? "" : ", ";
            axes += axis;
        }
    }
    // The folder was not set aside, yet each axis path lies elsewhere, so it gives nothing to a
    // run.
    return axes.empty() ? "nothing: a later folder gives its axes" : axes;
}

/// Within the limit the figure is noise; beyond it, what a pass waits.
std::string read_time_text(long millis) {
    if (millis <= slow_read_millis) {
        return "under " + std::to_string(slow_read_millis) + " ms";
    }
    return std::to_string(millis) + " ms, slow: see SLOW SENSORS in tavo(1)";
}

/// The folder's in_accel_sampling_frequency (the shared sampling_frequency
/// else) and what its _available file allows; none where the kernel has none.
std::optional<std::string> frequency_text(const std::string& folder) {
    // The accelerometer's own attribute goes before the shared one. One that is absent or
    // unreadable is passed over alike, so a failure here never shows in the listing.
    for (const char* name : {"in_accel_sampling_frequency", "sampling_frequency"}) {
        const std::string path = folder + "/" + name;
        const auto value = read_attribute(path);
        if (!value || !value.value()) {
            continue;
        }
        std::string text = *value.value() + " Hz";
        // Built from the path that gave the value, so the frequency and its allowed values belong
        // to the same attribute. Without this file the frequency stands alone.
        if (const auto allowed = read_attribute(path + "_available"); allowed && allowed.value()) {
            text += " (the kernel allows " + *allowed.value() + ")";
        }
        return text;
    }
    return std::nullopt;
}

void print_sensor(Listing& out, const std::string& folder, const std::string& reads, const Settings& settings) {
    const SensorDescription sensor = describe_sensor(folder);
    out.line(folder);
    out.field("name:", sensor.name.empty() ? "(none)" : sensor.name);
    const FoundLocation& where = sensor.location;
    out.field("location:", where.location == SensorLocation::unstated
                               ? "not said (udev takes display)"
                               : std::string(location_name(where.location)) + " (" + where.source + ")");
    out.field("mount matrix:", matrix_text(sensor.matrix));
    // Only the three axis reads lie between the two clock calls; describing the sensor is done
    // before, so its sysfs and udev work does not count. A monotonic clock keeps a change of the
    // system time out of the figure.
    const long start = monotonic_millis();
    // Reads this folder's own files and not the selected `paths`, so a sensor that was set aside
    // shows its reading too.
    const auto raw = read_raw_reading(axis_files_in(folder));
    const long millis = monotonic_millis() - start;
    if (!raw) {
        out.field("reading:", "cannot read: " + raw.error());
        // Without a reading there is neither a time worth showing nor an orientation, but the
        // fields that follow are still printed.
        out.field("tavo chooses:", "cannot tell");
    } else {
        out.field("reading:", format_reading(raw.value()));
        out.field("read time:", read_time_text(millis));
        out.field("tavo chooses:", decision_text(raw.value(), sensor.matrix, settings));
    }
    if (auto frequency = frequency_text(folder)) {
        out.field("sampling:", *frequency);
    }
    out.field("tavo reads:", reads);
    out.line("");
}

/// The hinge-angle sensors among the folders, for --tablet-mode-source.
void print_hinges(Listing& out, const Settings& settings) {
    // The search uses the same --device pattern as the accelerometers. Its failure becomes a line
    // of the listing, so the sensors already described are still printed.
    const auto hinges = find_hinge_sensors(settings.device);
    if (!hinges) {
        out.line("");
        out.line("Hinge sensors: cannot tell: " + hinges.error());
        return;
    }
    for (const HingeChannel& hinge : hinges.value()) {
        out.line("");
        out.line(hinge.folder);
        out.field("name:", hinge.name + " (a hinge-angle sensor)");
        // Shows the file name only, as its folder stands in the heading line above.
        out.field("channel:", hinge.raw_path.substr(hinge.raw_path.rfind('/') + 1) +
                                  (hinge.radians ? " in radians after scale and offset" : " in whole degrees"));
        std::string angle;
        // A hinge sensor reports a failure by throwing. Catching it inside the loop lets the
        // remaining hinges be listed.
        try {
            const auto degrees = HingeSensor(hinge).read_degrees();
            // An absent angle is no failure, so it gets its own text. A present one is rounded to
            // the nearest whole degree: 92.6 gives "93 degrees".
            angle = degrees ? std::to_string(std::lround(*degrees)) + " degrees"
                            : "none (the sensor cannot tell now; the mode stays)";
        } catch (const FatalError& error) {
            angle = std::string("cannot read: ") + error.what();
        }
        out.field("angle:", angle);
    }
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
        // The search gives files, so a folder with x, y and z turns up three times; it is kept
        // once, in the order first seen.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
            folders.push_back(std::move(folder));
        }
    }
    // From the same search: a folder that cannot be listed is said once.
    const FolderSelection selection = select_sensor_folders(search.value().matches, settings.device);
    // A failure is kept and not returned yet: reads_text and the closing lines explain it next to
    // the sensors it concerns.
    const auto paths = accelerometer_from(search.value(), selection, settings.device);
    if (folders.empty()) {
        // What the kernel has and what to try, as `tavo --check` says it;
        // the start-up error still follows.
        if (const auto failure = write_standard_output(
                streams, check_text(no_accelerometer_lines(settings, search.value().unlistable)))) {
            // When even the hints could not be written, that error is returned in place of the one
            // about the missing device.
            return failure;
        }
        // error_text() is asked only when `paths` holds an error; otherwise the error is made
        // here, with the unlistable folder as its second text.
        return paths ? ErrorText{"Unknown Accelerometer Device", search.value().unlistable} : paths.error_text();
    }
    // The listing is gathered whole and written by one call at the end, so a write failure has one
    // place to be returned from.
    Listing out;
    out.line("Accelerometers under " + settings.device + ":");
    out.line("");
    for (const std::string& folder : folders) {
        print_sensor(out, folder, reads_text(folder, selection, paths), settings);
    }
    if (!paths) {
        // Listed all the same: the listing is how one finds out why.
        out.line("tavo cannot start with this --device: " + paths.error());
    } else {
        out.line("tavo reads x from " + paths.value().x_path);
        out.line("          y from " + paths.value().y_path);
        out.line("          z from " + paths.value().z_path);
    }
    // What a continuous run does when the sensor goes (suspend, unplugged).
    const SensorFollowing following = sensor_following(settings.device);
    // Without udev the text also gives the cause, which sensor_following supplies in `why`.
    out.line(following.udev ? "A sensor that goes is followed through udev's events"
                            : "A sensor that goes is looked for every 2 s while it is missing: " + following.why);
    print_hinges(out, settings);
    // A listing that did not arrive (a full disk, a closed standard output)
    // is no success.
    return write_standard_output(streams, out.text());
}

} // namespace tavo
