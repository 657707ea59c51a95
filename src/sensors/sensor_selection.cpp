// SPDX-License-Identifier: MIT
#include "sensors/sensor_selection.hpp"

#include "base/exit.hpp"
#include "sensors/mount_matrix.hpp"

#include <algorithm>

namespace tavo {

namespace {

/// The candidates of the matches, with the axes each has.
std::vector<CandidateFolder> candidates_of(const std::vector<std::string>& matches) {
    std::vector<CandidateFolder> folders;
    std::vector<std::string> axes;
    for (const std::string& match : matches) {
        const char axis = axis_of_match(match);
        if (axis == 0) {
            continue;
        }
        std::string folder = folder_of(match);
        const auto known = std::find_if(folders.begin(), folders.end(), [&folder](const CandidateFolder& candidate) {
            return candidate.folder == folder;
        });
        // Taken as a number because push_back may invalidate the iterator. For a folder not seen
        // before it equals the old size, which is where the new entries of both folders and axes
        // land, so the two vectors stay parallel.
        const auto index = static_cast<std::size_t>(known - folders.begin());
        if (known == folders.end()) {
            folders.push_back(CandidateFolder{std::move(folder), {}, false, SetAside::no});
            axes.emplace_back();
        }
        // Each letter is kept once, so a file matched twice does not count twice. Only x, y and z
        // get here, so three letters mean all three axes: "xz" is still incomplete, "xzy" is
        // complete.
        if (axes[index].find(axis) == std::string::npos) {
            axes[index].push_back(axis);
        }
        folders[index].all_axes = axes[index].size() == 3;
    }
    return folders;
}

std::string named(const std::vector<const CandidateFolder*>& folders) {
    std::string text;
    for (const CandidateFolder* candidate : folders) {
        text += (text.empty() ? "" : ", ") + candidate->folder + " (" + candidate->location.source + ")";
    }
    return text;
}

/// Finds every folder's location and sets aside what may not turn the screen.
std::string set_aside(std::vector<CandidateFolder>& folders, std::string_view device) {
    // Only the first error is kept, so that the user gets one note however many folders there are.
    std::string udev_error;
    bool any_display = false;
    for (CandidateFolder& candidate : folders) {
        candidate.location = find_sensor_location(candidate.folder);
        // Needs a pass of its own: a folder that states nothing can only be judged once every
        // folder has been asked, as the one in the display may come last.
        any_display = any_display || candidate.location.location == SensorLocation::display;
        if (udev_error.empty()) {
            udev_error = candidate.location.udev_error;
        }
    }
    if (!udev_error.empty()) {
        // Most machines' sysfs says enough; the few that only udev's hardware
        // database describes should hear why tavo may read the wrong sensor.
        report_note("cannot ask udev where the accelerometers sit, going by sysfs alone: " + udev_error);
    }
    // These point into folders, which must not grow or be reordered while they are in use.
    std::vector<const CandidateFolder*> complete_displays;
    std::vector<const CandidateFolder*> bases;
    for (CandidateFolder& candidate : folders) {
        const SensorLocation where = candidate.location.location;
        if (where == SensorLocation::base) {
            candidate.set_aside = SetAside::at_base;
            bases.push_back(&candidate);
        } else if (any_display && where != SensorLocation::display) {
            // Base folders were taken above, so only unstated ones get here. With no display among
            // the folders they stay offered.
            candidate.set_aside = SetAside::display_elsewhere;
        } else if (where == SensorLocation::display && candidate.all_axes) {
            // A display folder that lacks an axis stays offered but does not count towards the
            // ambiguity: one complete and one partial display sensor give no error.
            complete_displays.push_back(&candidate);
        }
    }
    if (complete_displays.size() > 1) {
        return "More than one accelerometer says it is in the display: " + named(complete_displays) +
               "; choose the screen's with --device";
    }
    // The caller passes at least one folder, so this cannot hold as 0 == 0.
    if (bases.size() == folders.size()) {
        return "Every accelerometer under " + std::string(device) + " is in the keyboard base: " + named(bases) +
               "; none turns with the screen (choose one with --device to read it all the same)";
    }
    return "";
}

} // namespace

// With no slash in the match, rfind gives npos, and npos + 1 wraps to 0, so the whole match is
// compared as the name.
char axis_of_match(std::string_view match) {
    // By file name only: a folder on the way ("x_raw", "box_raw") says
    // nothing about the axis.
    const std::string_view name = match.substr(match.rfind('/') + 1);
    if (name == "in_accel_x_raw") {
        return 'x';
    }
    if (name == "in_accel_y_raw") {
        return 'y';
    }
    if (name == "in_accel_z_raw") {
        return 'z';
    }
    return 0;
}

FolderSelection select_sensor_folders(const std::vector<std::string>& matches, std::string_view device, bool ask_one) {
    FolderSelection selection;
    selection.folders = candidates_of(matches);
    // A single folder that is not asked about keeps its default location and SetAside::no, and
    // udev is not touched for it.
    if (selection.folders.size() > 1 || (ask_one && !selection.folders.empty())) {
        selection.error = set_aside(selection.folders, device);
    }
    // Goes through the matches again, not the folders, to keep their order even when the files of
    // several folders are interleaved. This also runs after an error, so offered may be filled
    // then too.
    for (const std::string& match : matches) {
        if (axis_of_match(match) == 0) {
            continue;
        }
        const std::string folder = folder_of(match);
        const bool offered = std::any_of(selection.folders.begin(), selection.folders.end(), [&](const auto& c) {
            return c.folder == folder && c.set_aside == SetAside::no;
        });
        if (offered) {
            selection.offered.push_back(match);
        }
    }
    return selection;
}

} // namespace tavo
