// SPDX-License-Identifier: MIT
#include "base/orientation.hpp"

namespace tavo {

OrientationTable make_orientation_table() {
    return OrientationTable{{
        {"normal", {"1", "0", "0", "0", "1", "0", "0", "0", "1"}, {0.0F, -1.0F}, 0},
        {"inverted", {"-1", "0", "1", "0", "-1", "1", "0", "0", "1"}, {0.0F, 1.0F}, 2},
        {"right", {"0", "1", "0", "-1", "0", "1", "0", "0", "1"}, {-1.0F, 0.0F}, 3},
        {"left", {"0", "-1", "1", "1", "0", "0", "0", "0", "1"}, {1.0F, 0.0F}, 1},
    }};
}

Point to_internal_xy(const AccelSample& sample, const Settings& settings) {
    const float x = settings.invert_x ? -sample.x : sample.x;
    const float y = settings.invert_y ? -sample.y : sample.y;
    const float z = settings.invert_z ? -sample.z : sample.z;
    const auto pick = [&](char axis, float fallback) {
        switch (axis) {
        case 'x': return x;
        case 'y': return y;
        case 'z': return z;
        default: return fallback;
        }
    };
    return Point{pick(settings.axis_map[0], x), pick(settings.axis_map[1], y)};
}

const Orientation& choose_orientation(const OrientationTable& table, Point point, float threshold,
                                      const Orientation& last_choice) {
    for (const Orientation& row : table) {
        const float dx = point.x - row.vector.x;
        const float dy = point.y - row.vector.y;
        const float distance = dx * dx + dy * dy;
        // Strict, and false for NaN, so a reading that fits nothing keeps the last choice.
        if (threshold > distance) {
            return row;
        }
    }
    return last_choice;
}

std::string_view orientation_label(Transform transform) {
    switch (transform) {
    case 1: return "270";
    case 2: return "inverted";
    case 3: return "90";
    default: return "normal";
    }
}

} // namespace tavo
