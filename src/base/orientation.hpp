// SPDX-License-Identifier: MIT
// The four orientations and the rule that picks one for a sample.
#pragma once

#include "base/tavo.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace tavo {

/// Every orientation, in the order that breaks ties.
inline constexpr std::array<Orientation, 4> all_orientations{Orientation::normal, Orientation::inverted,
                                                             Orientation::right, Orientation::left};

/// The wl_output transform that turns the screen to `orientation`.
constexpr Transform transform_of(Orientation orientation) {
    switch (orientation) {
    case Orientation::inverted: return 2;
    case Orientation::right: return 3;
    case Orientation::left: return 1;
    case Orientation::normal: break;
    }
    return 0;
}

/// The xrandr "-o" word, which the lock file and the control protocol use too.
constexpr std::string_view xrandr_word(Orientation orientation) {
    switch (orientation) {
    case Orientation::inverted: return "inverted";
    case Orientation::right: return "right";
    case Orientation::left: return "left";
    case Orientation::normal: break;
    }
    return "normal";
}

/// The word hooks receive: "normal", "inverted", "90" (right), "270" (left).
constexpr std::string_view hook_label(Orientation orientation) {
    switch (orientation) {
    case Orientation::inverted: return "inverted";
    case Orientation::right: return "90";
    case Orientation::left: return "270";
    case Orientation::normal: break;
    }
    return "normal";
}

/// The internal point that stands for `orientation`.
constexpr Point point_of(Orientation orientation) {
    switch (orientation) {
    case Orientation::inverted: return {0.0F, 1.0F};
    case Orientation::right: return {-1.0F, 0.0F};
    case Orientation::left: return {1.0F, 0.0F};
    case Orientation::normal: break;
    }
    return {0.0F, -1.0F};
}

/// The orientation a compositor's transform shows: the flipped ones (4-7)
/// and anything else outside 0-3 count as normal, for words and labels alike.
constexpr Orientation shown_orientation(Transform transform) {
    switch (transform) {
    case 1: return Orientation::left;
    case 2: return Orientation::inverted;
    case 3: return Orientation::right;
    default: return Orientation::normal;
    }
}

/// The orientation of one of the four xrandr words; nullopt for anything else.
constexpr std::optional<Orientation> orientation_named(std::string_view word) {
    for (const Orientation orientation : all_orientations) {
        if (xrandr_word(orientation) == word) {
            return orientation;
        }
    }
    return std::nullopt;
}

/// Applies the invert flags to the hardware axes, then the axis map.
Point to_internal_xy(const AccelSample& sample, const SensorSettings& settings);

// Inline, as every pass decides.

/// The first orientation, in tie order, whose point's squared distance from
/// `point` is strictly below `threshold`; nullopt when none is (NaN never is).
constexpr std::optional<Orientation> nearest_orientation(Point point, float threshold) {
    for (const Orientation orientation : all_orientations) {
        const Point centre = point_of(orientation);
        const float dx = point.x - centre.x;
        const float dy = point.y - centre.y;
        // Strict, and false for NaN: a reading that fits nothing gets none.
        if (threshold > dx * dx + dy * dy) {
            return orientation;
        }
    }
    return std::nullopt;
}

/// nearest_orientation with the settings' threshold, one outside
/// settings.orientations taken as a reading that fits none.
constexpr std::optional<Orientation> allowed_orientation(Point point, const SensorSettings& settings) {
    const std::optional<Orientation> nearest = nearest_orientation(point, settings.threshold);
    if (nearest && !settings.orientations[transform_of(*nearest)]) {
        return std::nullopt;
    }
    return nearest;
}

/// allowed_orientation, or `last_choice` when it finds none (hysteresis).
constexpr Orientation choose_allowed_orientation(Point point, const SensorSettings& settings, Orientation last_choice) {
    return allowed_orientation(point, settings).value_or(last_choice);
}

} // namespace tavo
