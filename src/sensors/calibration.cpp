// SPDX-License-Identifier: MIT
#include "sensors/calibration.hpp"

#include "sensors/mount_matrix.hpp"
#include "sensors/sensor_description.hpp"

#include <cmath>
#include <vector>

namespace tavo {

namespace {

// Works out which axis map, inversions and mount matrix make two held postures read as normal and
// right. posture_problem judges a single reading, while calibrate first compares the dominant axes
// of both to reject unusable pairs, then has PostureCheck try candidates through orientation_for.
// The plain combination with the fewest options also goes to matrix_of, which expresses it as a
// rotation for the hwdb. Nothing is kept between calls.
constexpr float clear_posture_share = 0.85F; // about 32 degrees off an axis at most
// The plain x, y map comes first, and the order matters: it decides between candidates with
// equally many options.
constexpr std::array<std::array<char, 2>, 6> axis_maps{
    {{'x', 'y'}, {'y', 'x'}, {'z', 'y'}, {'y', 'z'}, {'x', 'z'}, {'z', 'x'}}};

std::array<float, 3> components(const AccelSample& sample) {
    return {sample.x, sample.y, sample.z};
}

/// The axis (0 x, 1 y, 2 z) that carries most of the reading, and its sign.
struct Dominant {
    std::size_t axis = 0;
    bool negative = false;
    float share = 0.0F; ///< |component| / length
};

// The strict comparison gives a tie to the lower axis. For (1, -9.7, 0.5) the result is axis 1,
// negative, with a share of about 0.99.
Dominant dominant_axis(const AccelSample& sample) {
    const std::array<float, 3> values = components(sample);
    const float length = std::sqrt((values[0] * values[0] + values[1] * values[1]) + values[2] * values[2]);
    Dominant dominant;
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (std::fabs(values[axis]) > std::fabs(values[dominant.axis])) {
            dominant.axis = axis;
        }
    }
    dominant.negative = values[dominant.axis] < 0.0F;
    // A zero reading gets a share of exactly 0 instead of a division by zero, and posture_problem
    // tests for that exact value.
    dominant.share = length > 0.0F ? std::fabs(values[dominant.axis]) / length : 0.0F;
    return dominant;
}

// Counts options rather than printed words: an axis map other than x, y counts once, though
// option_words prints it as two words.
int word_count(const AxisOptions& options) {
    return (options.axis_map != std::array<char, 2>{'x', 'y'} ? 1 : 0) + (options.invert_x ? 1 : 0) +
           (options.invert_y ? 1 : 0) + (options.invert_z ? 1 : 0) + (options.mount_matrix ? 1 : 0);
}

/// The 48 combinations, with or without --mount-matrix.
std::vector<AxisOptions> all_combinations(bool mount_matrix) {
    std::vector<AxisOptions> combinations;
    for (const auto& axis_map : axis_maps) {
        // The three bits stand for x, y and z, so 5 inverts x and z. Starting from 0 puts the
        // combination without inversions first for each map.
        for (unsigned flags = 0; flags < 8; ++flags) {
            combinations.push_back(
                AxisOptions{axis_map, (flags & 1U) != 0, (flags & 2U) != 0, (flags & 4U) != 0, mount_matrix});
        }
    }
    return combinations;
}

// Holds copies of the readings but only borrows the matrix and the settings, so both must outlive
// the object.
class PostureCheck {
public:
    PostureCheck(const AccelSample& upright, const AccelSample& on_left_side, const MountMatrix* kernel_matrix,
                 const Settings& settings)
        : upright_(upright), on_left_side_(on_left_side), kernel_matrix_(kernel_matrix), settings_(settings) {}

    [[nodiscard]] bool reads_right(const AxisOptions& options) const {
        if (options.mount_matrix && kernel_matrix_ == nullptr) {
            return false;
        }
        const Settings settings = with_options(settings_, options);
        // Candidates without the option get no matrix, even when the kernel has one, so they are
        // judged on the raw axes.
        const MountMatrix* matrix = options.mount_matrix ? kernel_matrix_ : nullptr;
        const std::optional<Orientation> upright = orientation_for(upright_, matrix, settings);
        // A device on its left side needs the picture turned clockwise:
        // xrandr's "right" (transform 3), not "left", which turns it the
        // other way and suits the top of the screen pointing right.
        const std::optional<Orientation> side = orientation_for(on_left_side_, matrix, settings);
        // An empty result equals neither orientation, so a posture for which nothing is chosen
        // rejects the candidate.
        return upright == Orientation::normal && side == Orientation::right;
    }

    /// The combination with the fewest words that reads right, in the order
    /// of the --invert-xy values and then of the flags.
    [[nodiscard]] std::optional<AxisOptions> fewest(bool mount_matrix) const {
        std::optional<AxisOptions> best;
        for (const AxisOptions& options : all_combinations(mount_matrix)) {
            // Strictly fewer is required to replace the best so far, so among equals the first one
            // tried stays.
            if (reads_right(options) && (!best || word_count(options) < word_count(*best))) {
                best = options;
            }
        }
        return best;
    }

private:
    AccelSample upright_;
    AccelSample on_left_side_;
    const MountMatrix* kernel_matrix_;
    const Settings& settings_;
};

/// The matrix whose first two rows pick and sign the axes as `options` do,
/// so that the default reads the result as `options` read the raw values;
/// the third row completes a rotation.
MountMatrix matrix_of(const AxisOptions& options) {
    const auto axis_index = [](char axis) { return static_cast<std::size_t>(axis - 'x'); };
    const std::array<bool, 3> inverted{options.invert_x, options.invert_y, options.invert_z};
    MountMatrix matrix;
    // A default MountMatrix serves as the identity in calibrate; without clearing, its ones would
    // stay beside the entries set below.
    matrix.elements.fill(0.0F);
    const std::size_t first = axis_index(options.axis_map[0]);
    const std::size_t second = axis_index(options.axis_map[1]);
    // The indices 0, 1 and 2 add up to 3, so this is the unused axis, provided that the map names
    // two different ones.
    const std::size_t third = 3 - first - second;
    // The sign belongs to the raw axis picked, not to the row. Map y, x with x inverted gives the
    // rows (0, 1, 0), (-1, 0, 0) and (0, 0, 1).
    matrix.elements[first] = inverted[first] ? -1.0F : 1.0F;
    matrix.elements[3 + second] = inverted[second] ? -1.0F : 1.0F;
    matrix.elements[6 + third] = 1.0F;
    // A negative determinant means a mirror image. Map y, x without inversions gives -1, so the
    // third row is negated to make a rotation.
    if (determinant(matrix) < 0.0F) {
        matrix.elements[6 + third] = -1.0F;
    }
    return matrix;
}

} // namespace

// All five axis options are overwritten, even with their defaults, so none from the command line
// leak into a candidate; the threshold and the rest stay.
Settings with_options(const Settings& settings, const AxisOptions& options) {
    Settings changed = settings;
    changed.axis_map = options.axis_map;
    changed.invert_x = options.invert_x;
    changed.invert_y = options.invert_y;
    changed.invert_z = options.invert_z;
    changed.mount_matrix = options.mount_matrix;
    return changed;
}

std::string option_words(const AxisOptions& options) {
    std::string words;
    // Puts a space before every word but the first, so no options at all yield an empty string,
    // which print_command_line tests for.
    const auto add = [&words](const std::string& word) { words += (words.empty() ? "" : " ") + word; };
    if (options.mount_matrix) {
        add("--mount-matrix");
    }
    if (options.axis_map != std::array<char, 2>{'x', 'y'}) {
        add("--invert-xy " + std::string(options.axis_map.begin(), options.axis_map.end()));
    }
    if (options.invert_x) {
        add("--invert-x");
    }
    if (options.invert_y) {
        add("--invert-y");
    }
    if (options.invert_z) {
        add("--invert-z");
    }
    return words;
}

std::optional<std::string> posture_problem(const AccelSample& raw) {
    const Dominant dominant = dominant_axis(raw);
    if (dominant.share == 0.0F) {
        return "the sensor reads 0 on every axis";
    }
    // (6, 8, 0) has a share of 0.8 and is refused; (0, 9, 4) has about 0.91 and passes.
    if (dominant.share < clear_posture_share) {
        return "the device is held at an angle, between two postures";
    }
    return std::nullopt;
}

Expected<Calibration> calibrate(const AccelSample& upright, const AccelSample& on_left_side,
                                const MountMatrix* kernel_matrix, const Settings& settings) {
    const Dominant first = dominant_axis(upright);
    const Dominant second = dominant_axis(on_left_side);
    // The shares are not tested here, so callers should have passed both readings through
    // posture_problem first. Otherwise a tilted device's dominant axis says little.
    if (first.axis == second.axis && first.negative == second.negative) {
        // Flat in both: gravity on the screen's normal, which the kernel's frame calls z.
        const MountMatrix identity;
        const MountMatrix& frame = kernel_matrix != nullptr ? *kernel_matrix : identity;
        // Flatness is judged after the kernel's matrix, because a chip may be mounted with its raw
        // z axis along the screen.
        const auto in_frame = [&frame](const AccelSample& raw) {
            return dominant_axis(apply_mount_matrix(frame, raw.x, raw.y, raw.z)).axis;
        };
        if (in_frame(upright) == 2 && in_frame(on_left_side) == 2) {
            return ErrorText{"The device lay flat in both postures: hold the screen upright, facing you. (If you "
                             "did, this is not the display's sensor: tavo --list-sensors shows the others.)"};
        }
        return ErrorText{"The reading did not change between the two postures. Is this the display's sensor? "
                         "tavo --list-sensors shows the others; choose one with --device."};
    }
    // The signs must differ here, since equal ones returned above: 9.8 and then -9.7 on one axis
    // is half a turn.
    if (first.axis == second.axis) {
        return ErrorText{"The second posture is the first turned by half a turn: turn the device only a quarter "
                         "turn, onto its left side."};
    }
    const PostureCheck check(upright, on_left_side, kernel_matrix, settings);
    // Searched without the kernel's matrix, because the result also becomes hwdb_matrix, which
    // must start from the raw frame.
    const std::optional<AxisOptions> plain = check.fewest(false);
    if (!plain) {
        return ErrorText{"No options read these postures as normal and right: the readings are too far from the "
                         "orientations for the threshold and normalization factor given."};
    }
    Calibration result;
    result.default_is_right = check.reads_right(AxisOptions{});
    result.matrix_is_right =
        kernel_matrix != nullptr && check.reads_right(AxisOptions{{'x', 'y'}, false, false, false, true});
    if (result.default_is_right) {
        result.options = AxisOptions{};
    } else if (result.matrix_is_right) {
        result.options.mount_matrix = true;
    } else {
        result.options = *plain;
    }
    result.hwdb_matrix = matrix_of(*plain);
    // When the kernel has a matrix, that matrix is what counts: the entry is needed if it reads
    // wrongly, even where tavo's default is right and no option is chosen.
    result.hwdb_needed = kernel_matrix != nullptr ? !result.matrix_is_right : !result.default_is_right;
    return result;
}

} // namespace tavo
