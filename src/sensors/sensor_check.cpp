// SPDX-License-Identifier: MIT
#include "sensors/sensor_check.hpp"

#include "base/orientation.hpp"
#include "base/sysfs_attribute.hpp"
#include "sensors/accelerometer.hpp"
#include "sensors/mount_matrix.hpp"
#include "sensors/sensor_description.hpp"

#include <algorithm>
#include <dirent.h>
#include <memory>
#include <sys/stat.h>

namespace tavo {

namespace {

// Turns the hunt for an accelerometer into verdict lines. check_accelerometer searches, selects,
// settles the axis paths, takes the mount matrix if asked for, and reads once; it returns at the
// first step that fails, and from the selection on a fail line still tells which folders were
// found. When the selection is empty it hands over to no_accelerometer_lines, which looks at the
// IIO bus folder and, through drivers_line, at the module folders to say what to try. Nothing is
// kept between calls.
constexpr const char* concern = "accelerometer";

// stat follows links, so a link to a folder counts as one. A path that cannot be examined, for
// whatever cause, counts as no folder.
bool is_folder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

/// The IIO devices the kernel has, each "iio:deviceN (name)", in byte order.
std::vector<std::string> iio_devices(const std::string& folder) {
    std::vector<std::string> devices;
    // The pointer closes the listing on every way out, and does not call closedir when opendir
    // gave null.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), ::closedir);
    if (!listing) {
        // A missing folder gives the same empty list as one without devices;
        // no_accelerometer_lines tells the two apart with is_folder.
        return devices;
    }
    while (const dirent* entry = ::readdir(listing.get())) {
        const std::string name = entry->d_name;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "iio:device0" passes, "trigger0" and "." do not.
        if (name.rfind("iio:device", 0) != 0) {
            continue;
        }
        const auto device_name = read_attribute(folder + "/" + name + "/name");
        // The result has two layers, an error or an attribute that may be absent. Either one
        // leaves the bare folder name, so the device is still listed.
        devices.push_back(device_name && device_name.value() ? name + " (" + *device_name.value() + ")" : name);
    }
    // readdir promises no order, so sorting keeps the line the same from run to run. Byte order
    // puts "iio:device10" before "iio:device2".
    std::sort(devices.begin(), devices.end());
    return devices;
}

CheckLine drivers_line(const KernelFolders& kernel) {
    std::vector<std::string> loaded;
    for (const char* driver : sensor_drivers) {
        if (is_folder(kernel.modules + "/" + driver)) {
            loaded.emplace_back(driver);
        }
    }
    const auto has = [&loaded](std::string_view driver) {
        return std::find(loaded.begin(), loaded.end(), driver) != loaded.end();
    };
    CheckLine line{CheckVerdict::warning, "sensor drivers", "", ""};
    if (loaded.empty()) {
        std::vector<std::string> all(std::begin(sensor_drivers), std::end(sensor_drivers));
        line.found = "none of " + comma_list(all) + " is loaded (" + kernel.modules + ")";
        line.todo = "on Intel modprobe intel_ish_ipc intel_ishtp_hid hid_sensor_accel_3d, on AMD modprobe amd_sfh; "
                    "an I2C accelerometer needs its ACPI match (BOSC0200 for bmc150, KIOX000A for kxcjk-1013): "
                    "look for it in dmesg";
        return line;
    }
    line.found = "loaded: " + comma_list(loaded);
    // Asks for the first missing link of Intel's chain. With intel_ish_ipc and intel_ishtp_hid
    // loaded, this test fails and the next one holds, so the advice is hid_sensor_accel_3d alone.
    if (has("intel_ish_ipc") && !has("intel_ishtp_hid")) {
        line.todo = "modprobe intel_ishtp_hid, then hid_sensor_accel_3d";
    } else if (has("intel_ishtp_hid") && !has("hid_sensor_accel_3d")) {
        line.todo = "modprobe hid_sensor_accel_3d";
    } else {
        // `loaded` is not empty here, so back() is valid. It is the latest in the order of
        // sensor_drivers: with all three Intel drivers loaded, hid_sensor_accel_3d is named.
        line.todo = "the driver found no accelerometer: see what dmesg says of " + loaded.back();
    }
    return line;
}

/// Why tavo reads `folder` of the selection.
std::string reason(const FolderSelection& selection, const std::string& folder) {
    // With a single candidate there was nothing to choose between, so its location is not given as
    // the reason.
    if (selection.folders.size() == 1) {
        return "the only folder with axis files";
    }
    const auto chosen = std::find_if(selection.folders.begin(), selection.folders.end(),
                                     [&folder](const CandidateFolder& c) { return c.folder == folder; });
    if (chosen != selection.folders.end() && chosen->location.location == SensorLocation::display) {
        return "it sits in the display (" + chosen->location.source + ")";
    }
    return "no folder says it sits in the display; the last with each axis counts";
}

// The location comes from the candidate, the one the selection worked with, and is left out when
// unstated; the name is read afresh. An entry looks like "<folder> (accel_3d, display)".
std::string folder_entry(const CandidateFolder& candidate) {
    const SensorDescription sensor = describe_sensor(candidate.folder);
    std::string text = candidate.folder + " (" + (sensor.name.empty() ? "no name" : sensor.name);
    if (candidate.location.location != SensorLocation::unstated) {
        text += std::string(", ") + location_name(candidate.location.location);
    }
    return text + ")";
}

} // namespace

std::vector<CheckLine> no_accelerometer_lines(const Settings& settings, const std::string& unlistable,
                                              const KernelFolders& kernel) {
    std::vector<CheckLine> lines;
    CheckLine none{CheckVerdict::fail, concern,
                   "no folder matching " + settings.device + " has in_accel_x_raw, in_accel_y_raw or in_accel_z_raw",
                   ""};
    // A folder that cannot be listed may hold the very files that were sought, so advice about
    // drivers could mislead and is left out.
    if (!unlistable.empty()) {
        none.todo = "let this user read the folder: " + unlistable;
        lines.push_back(std::move(none));
        return lines;
    }
    // The default pattern is taken from a fresh Settings, so giving that same pattern by hand does
    // not count as an own one.
    const Settings defaults;
    const bool own_pattern = settings.device != defaults.device;
    const std::vector<std::string> devices = iio_devices(kernel.iio_devices);
    // Blaming the pattern makes sense only if the bus has some device that another pattern could
    // find; otherwise the driver comes first.
    if (own_pattern && !devices.empty()) {
        none.todo = "leave out --device, or give one of the folders in " + kernel.iio_devices;
    } else {
        none.todo = "load the sensor's driver (below)";
    }
    lines.push_back(std::move(none));
    if (!is_folder(kernel.iio_devices)) {
        lines.push_back({CheckVerdict::warning, "iio devices",
                         kernel.iio_devices + " does not exist: no IIO driver is loaded",
                         "load the sensor's driver (below)"});
    } else if (devices.empty()) {
        lines.push_back({CheckVerdict::warning, "iio devices", kernel.iio_devices + " has no device",
                         "load the sensor's driver (below)"});
    } else {
        lines.push_back({CheckVerdict::ok, "iio devices", kernel.iio_devices + " has " + comma_list(devices), ""});
    }
    // Stays behind the lines above, since their advice points to it with "(below)".
    lines.push_back(drivers_line(kernel));
    return lines;
}

std::vector<CheckLine> check_accelerometer(const Settings& settings, const KernelFolders& kernel) {
    const auto search = list_axis_files(settings.device);
    if (!search) {
        return {{CheckVerdict::fail, concern, search.error(), "give --device a pattern without that fault"}};
    }
    const FolderSelection selection = select_sensor_folders(search.value().matches, settings.device);
    if (selection.folders.empty()) {
        return no_accelerometer_lines(settings, search.value().unlistable, kernel);
    }
    auto paths = accelerometer_from(search.value(), selection, settings.device);
    std::string found =
        std::to_string(selection.folders.size()) + (selection.folders.size() == 1 ? " folder: " : " folders: ");
    // Put together before `paths` is examined, so that the fail lines below can name the
    // candidates too.
    for (std::size_t i = 0; i < selection.folders.size(); ++i) {
        found += (i == 0 ? "" : ", ") + folder_entry(selection.folders[i]);
    }
    if (!paths) {
        const std::string todo =
            !paths.error_text().hint.empty() ? paths.error_text().hint : "give the display's sensor with --device";
        return {{CheckVerdict::fail, concern, found + "; " + paths.error(), todo}};
    }
    // A matrix that was asked for but cannot be used ends the check with a fail line, before any
    // axis file is read.
    if (settings.mount_matrix) {
        const auto matrix = mount_matrix_for(paths.value(), settings.axis_map);
        if (!matrix) {
            return {{CheckVerdict::fail, concern, found + "; " + matrix.error(), "leave out --mount-matrix"}};
        }
        paths.value().mount_matrix = matrix.value();
    }
    const std::string folder = folder_of(paths.value().x_path);
    std::vector<CheckLine> lines{
        {CheckVerdict::ok, concern, found + "; tavo reads " + folder + ": " + reason(selection, folder), ""}};
    const auto raw = read_raw_reading(paths.value());
    if (!raw) {
        lines.push_back({CheckVerdict::fail, "reading", raw.error(), "run tavo as a user who may read it"});
        return lines;
    }
    // Points into `paths`, which outlives the use below; null means that no matrix is applied. The
    // reading itself stays raw, and the matrix enters only in orientation_for.
    const MountMatrix* matrix = paths.value().mount_matrix ? &*paths.value().mount_matrix : nullptr;
    const std::optional<Orientation> chosen = orientation_for(raw.value(), matrix, settings);
    // A reading without an orientation is still ok: the sensor answered, and a device held flat
    // has none to give.
    lines.push_back({CheckVerdict::ok, "reading",
                     format_reading(raw.value()) + " gives " +
                         (chosen ? std::string(xrandr_word(*chosen))
                                 : std::string("no orientation (held flat?): the screen stays")),
                     ""});
    return lines;
}

} // namespace tavo
