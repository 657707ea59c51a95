// SPDX-License-Identifier: MIT
#include "control/status_text.hpp"

#include "control/json_text.hpp"

#include <nlohmann/json.hpp>

namespace tavo {

namespace {

/// "tablet mode (hinge 212 degrees)", "laptop mode (switch)"; "" when the
/// daemon does not follow the mode.
std::string mode_text(const DaemonStatus& status) {
    if (!status.tablet_mode) {
        return {};
    }
    std::string text = *status.tablet_mode ? "tablet mode" : "laptop mode";
    if (!status.tablet_source.empty()) {
        text += " (" + status.tablet_source;
        // A forced mode did not come from the angle, so the angle is left out even when one is
        // known: forced at 212 degrees reads "tablet mode (forced)".
        if (status.hinge_degrees && status.tablet_source != "forced") {
            text += " " + std::to_string(*status.hinge_degrees) + " degrees";
        }
        text += ")";
    }
    return text;
}

} // namespace

std::string status_line(const DaemonStatus& status) {
    std::string line = status.display + ": " + status.orientation + " (" + status.label + "), " +
                       (status.locked ? "locked" : "unlocked") + ", " + status.backend + ", pid " +
                       std::to_string(status.pid);
    // The optional parts follow in a fixed order, each bringing its own leading comma, so an
    // absent one leaves no gap.
    if (const std::string mode = mode_text(status); !mode.empty()) {
        line += ", " + mode;
    }
    if (status.screen_off) {
        line += ", screen off";
    }
    if (status.sensor_missing) {
        line += ", accelerometer gone";
    }
    if (status.turning) {
        line += ", turning to " + *status.turning;
    }
    // Last and without a comma, since it speaks of the request just answered and not of the
    // daemon's state.
    if (status.queued) {
        line += " (the request waits for the turn's end)";
    }
    return line;
}

std::string waybar_line(const DaemonStatus& status) {
    const std::string state = status.locked ? "locked" : "unlocked";
    // Ordered, so the keys are written as inserted: text, alt, class, tooltip. A plain json object
    // would sort them by name.
    nlohmann::ordered_json object;
    object["text"] = status.orientation;
    object["alt"] = state;
    std::string tooltip = "tavo: " + status.display + " " + status.orientation + ", rotation " + state;
    if (const std::string mode = mode_text(status); !mode.empty()) {
        tooltip += ", " + mode;
    }
    // A bar may style a gone sensor or the turn; without either the class
    // stays a plain string.
    nlohmann::ordered_json classes = nlohmann::ordered_json::array({state});
    if (status.sensor_missing) {
        classes.push_back("sensor-missing");
        tooltip += ", the accelerometer is gone";
    }
    if (status.turning) {
        classes.push_back("turning");
        tooltip += ", turning to " + *status.turning;
    }
    // The lock state is in the list from the start, so a size of 1 means nothing was added. Locked
    // during a turn gives ["locked","turning"].
    if (classes.size() == 1) {
        object["class"] = state;
    } else {
        object["class"] = classes;
    }
    // Stored only here, because the steps above still append to the tooltip and the object keeps a
    // copy.
    object["tooltip"] = tooltip;
    return compact_json(object);
}

} // namespace tavo
