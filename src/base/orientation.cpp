// SPDX-License-Identifier: MIT
#include "base/orientation.hpp"

namespace tavo {

namespace {

struct NamedTransform {
    std::string_view name;
    Transform transform;
};

constexpr std::array<NamedTransform, 4> orientation_names{{
    {"normal", 0},
    {"left", 1},
    {"inverted", 2},
    {"right", 3},
}};

// Built before main, never changed.
const OrientationTable rows{{
    {"normal", {0.0F, -1.0F}, 0},
    {"inverted", {0.0F, 1.0F}, 2},
    {"right", {-1.0F, 0.0F}, 3},
    {"left", {1.0F, 0.0F}, 1},
}};

} // namespace

const OrientationTable& orientation_table() {
    return rows;
}

[[gnu::hot]] Point to_internal_xy(const AccelSample& sample, const SensorSettings& settings) {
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

const Orientation& choose_orientation(Point point, float threshold, const Orientation& last_choice) {
    for (const Orientation& row : rows) {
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

[[gnu::hot]] const Orientation& choose_allowed_orientation(Point point, const SensorSettings& settings,
                                                           const Orientation& last_choice) {
    const Orientation& chosen = choose_orientation(point, settings.threshold, last_choice);
    // The rows' transforms are 0-3, the list's indices.
    return &chosen == &last_choice || settings.orientations[chosen.transform] ? chosen : last_choice;
}

std::string_view orientation_label(Transform transform) {
    switch (transform) {
    case 1: return "270";
    case 2: return "inverted";
    case 3: return "90";
    default: return "normal";
    }
}

const Orientation* row_for_transform(Transform transform) {
    for (const Orientation& row : rows) {
        if (row.transform == transform) {
            return &row;
        }
    }
    return nullptr;
}

std::string_view orientation_name(Transform transform) {
    for (const auto& named : orientation_names) {
        if (named.transform == transform) {
            return named.name;
        }
    }
    return "normal";
}

std::optional<Transform> transform_for_orientation_name(std::string_view name) {
    for (const auto& named : orientation_names) {
        if (named.name == name) {
            return named.transform;
        }
    }
    return std::nullopt;
}

} // namespace tavo
