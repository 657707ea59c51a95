// SPDX-License-Identifier: MIT
#include "sensors/sensor_location.hpp"

#include "base/sysfs_attribute.hpp"
#include "sensors/udev_properties.hpp"

#include <optional>
#include <string_view>

namespace tavo {

namespace {

// Finds where a sensor sits by asking three sources in turn: udev's ACCEL_LOCATION, the sysfs
// label, then the sysfs location. The first word that means display or base wins and is recorded
// as the source. A word that means neither counts as unstated, so it does not stop the search. A
// udev failure is kept in the result while the sysfs files are still tried.
SensorLocation location_of_word(std::string_view word) {
    if (word == "display" || word == "lid") {
        return SensorLocation::display;
    }
    if (word == "base") {
        return SensorLocation::base;
    }
    return SensorLocation::unstated;
}

/// An attribute's text, or nothing when it is absent or unreadable.
std::optional<std::string> attribute(const std::string& path) {
    auto text = read_attribute(path);
    return text ? std::move(text.value()) : std::nullopt;
}

std::optional<std::string> udev_location(const std::string& folder, std::string& error) {
    auto value = udev_property(folder, "ACCEL_LOCATION");
    if (!value) {
        error = value.error();
        return std::nullopt;
    }
    return std::move(value.value());
}

} // namespace

FoundLocation find_sensor_location(const std::string& folder) {
    FoundLocation found;
    if (const auto word = udev_location(folder, found.udev_error)) {
        found.location = location_of_word(*word);
        if (found.location != SensorLocation::unstated) {
            found.source = "udev ACCEL_LOCATION";
            // The word is added only where it differs from the name shown: "lid" gives "udev
            // ACCEL_LOCATION lid", "display" gives no addition.
            if (*word != location_name(found.location)) {
                found.source += " " + *word;
            }
            return found;
        }
    }
    if (const auto label = attribute(folder + "/label")) {
        if (*label == "accel-display" || *label == "accel-base") {
            // Drops the six characters of "accel-", so "accel-base" becomes "base". The exact
            // comparison above ensures that they are there.
            found.location = location_of_word(std::string_view(*label).substr(6));
            found.source = "sysfs label " + *label;
            return found;
        }
    }
    if (const auto word = attribute(folder + "/location")) {
        found.location = location_of_word(*word);
        // An unknown word leaves the source empty, as if the attribute were absent.
        if (found.location != SensorLocation::unstated) {
            found.source = "sysfs location " + *word;
        }
    }
    return found;
}

const char* location_name(SensorLocation location) {
    switch (location) {
    case SensorLocation::display: return "display";
    case SensorLocation::base: return "base";
    case SensorLocation::unstated: break;
    }
    return "unstated";
}

} // namespace tavo
