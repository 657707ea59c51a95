// SPDX-License-Identifier: MIT
// The four orientations and the rule that picks one for a sample.
#pragma once

#include "base/tavo.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace tavo {

/// The four rows in their fixed order (normal, inverted, right, left); the
/// order breaks ties.
using OrientationTable = std::array<Orientation, 4>;

/// The one orientation table, a constant of the program: a row's address is
/// its identity. Not for static initialisers of other files.
const OrientationTable& orientation_table();

/// Applies the invert flags to the hardware axes, then the axis map.
Point to_internal_xy(const AccelSample& sample, const SensorSettings& settings);

/// The first row, in table order, whose squared distance from `point` is
/// strictly below `threshold`; `last_choice` when none is (NaN never is).
const Orientation& choose_orientation(Point point, float threshold, const Orientation& last_choice);

/// choose_orientation with the settings' threshold, a row outside
/// settings.orientations taken as a reading that fits no row.
const Orientation& choose_allowed_orientation(Point point, const SensorSettings& settings,
                                              const Orientation& last_choice);

/// The word hooks receive for a transform: 0 "normal", 1 "270", 2 "inverted",
/// 3 "90", anything else (the flipped transforms) "normal".
std::string_view orientation_label(Transform transform);

/// The row with this transform; nullptr when none has it.
const Orientation* row_for_transform(Transform transform);

/// The xrandr word for a transform: 0 "normal", 1 "left", 2 "inverted",
/// 3 "right"; the flipped transforms are "normal", as their hook label is.
std::string_view orientation_name(Transform transform);

/// The transform of one of the four words; nullopt for anything else.
std::optional<Transform> transform_for_orientation_name(std::string_view name);

} // namespace tavo
