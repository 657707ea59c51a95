// SPDX-License-Identifier: MIT
#include "control/status_text.hpp"

#include "control/json_text.hpp"

#include <nlohmann/json.hpp>

namespace tavo {

std::string status_line(const DaemonStatus& status) {
    std::string line = status.display + ": " + status.orientation + " (" + status.label + "), " +
                       (status.locked ? "locked" : "unlocked") + ", " + status.backend + ", pid " +
                       std::to_string(status.pid);
    if (status.tablet_mode) {
        line += *status.tablet_mode ? ", tablet mode" : ", laptop mode";
    }
    if (status.screen_off) {
        line += ", screen off";
    }
    return line;
}

std::string waybar_line(const DaemonStatus& status) {
    const std::string state = status.locked ? "locked" : "unlocked";
    nlohmann::ordered_json object;
    object["text"] = status.orientation;
    object["alt"] = state;
    object["class"] = state;
    object["tooltip"] = "tavo: " + status.display + " " + status.orientation + ", rotation " + state;
    return compact_json(object);
}

} // namespace tavo
