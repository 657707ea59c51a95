// SPDX-License-Identifier: MIT
// Finding a sensor's options from two postures: the upright one must read
// "normal" and the one on its left side (the top of the screen pointing
// left) "right", the orientation whose picture is turned clockwise to stand upright
// again. Pure arithmetic; the terminal session around it is
// calibration_session.*.
#pragma once

#include "base/orientation.hpp"
#include "base/tavo.hpp"

#include <array>
#include <optional>
#include <string>

namespace tavo {

/// The options that say how to read the sensor.
struct AxisOptions {
    std::array<char, 2> axis_map{'x', 'y'};
    bool invert_x = false;
    bool invert_y = false;
    bool invert_z = false;
    bool mount_matrix = false;

    bool operator==(const AxisOptions&) const = default;
};

/// `settings` with the axis options replaced by `options`.
Settings with_options(const Settings& settings, const AxisOptions& options);

/// The options as command-line words ("--mount-matrix --invert-xy yx -X"), "" for none.
std::string option_words(const AxisOptions& options);

/// What the two postures came to.
struct Calibration {
    AxisOptions options;           ///< the fewest options that read both postures right
    bool default_is_right = false; ///< no option needed
    bool matrix_is_right = false;  ///< --mount-matrix alone reads both right (false without a matrix)
    /// The ACCEL_MOUNT_MATRIX that turns this raw frame into the one tavo's
    /// default reads right (a rotation: the two postures cannot tell z's sign).
    MountMatrix hwdb_matrix;
    bool hwdb_needed = false; ///< the kernel's frame (its matrix, else the raw one) is not right
};

/// A reading that is no clear posture: returns why (held at an angle) when
/// no axis carries at least 85 % of its length, else nothing.
std::optional<std::string> posture_problem(const AccelSample& raw);

/// Searches the 48 combinations of axis map and invert flags (and
/// --mount-matrix alone when `kernel_matrix` is given) for the options that
/// make `upright` read normal and `on_left_side` read right with `settings`'
/// threshold and normalisation. Errors in a user's words: the reading did not
/// change, the device lay flat, the second posture was turned by half a turn.
Expected<Calibration> calibrate(const AccelSample& upright, const AccelSample& on_left_side,
                                const MountMatrix* kernel_matrix, const Settings& settings);

} // namespace tavo
