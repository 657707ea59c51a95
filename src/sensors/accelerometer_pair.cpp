// SPDX-License-Identifier: MIT
#include "sensors/accelerometer_pair.hpp"

#include "base/number_rules.hpp"
#include "base/sysfs_attribute.hpp"

#include "sensors/mount_matrix.hpp"
#include "sensors/sensor_description.hpp"
#include "sensors/sensor_location.hpp"
#include "sensors/sensor_selection.hpp"

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace tavo {

namespace {

// Turns the readings of a lid and a base accelerometer into one hinge angle.
// find_accelerometer_pair picks the two folders and fills in each sensor's matrix and scale, which
// AccelerometerPair keeps as divisors. Each read_degrees call then passes two samples through
// pair_angle, which holds no state, and through follow_fold, which resolves angles near 0 and 360
// by the fold side remembered from earlier calls. That side is the only state that changes after
// construction.
constexpr float along_hinge_share = 0.89F;
constexpr float magnitude_tolerance = 0.10F;

float magnitude(const AccelSample& v) {
    return std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z);
}

// The x component plays no part: y = 0, z = 1 gives 0 degrees and y = 1, z = 0 gives 90. Results
// lie from -180 to 180, so the difference of two can reach 360 either way.
float around_hinge(const AccelSample& v) {
    return std::atan2(v.y, v.z) * (180.0F / std::numbers::pi_v<float>);
}

/// A sensor's scale: the type's own file, else the one shared by all its
/// channels; 1 when neither exists.
Expected<float> accel_scale(const std::string& folder) {
    // An absent file moves on to the next name, but a file with an unusable value ends the search
    // with an error: the shared scale never stands in for it.
    for (const char* file : {"/in_accel_scale", "/scale"}) {
        const std::string path = folder + file;
        const auto text = read_attribute(path);
        if (!text) {
            return ErrorText{"Cannot read the accelerometer's " + text.error()};
        }
        if (!text.value()) {
            continue;
        }
        const auto value = parse_float(*text.value());
        if (!value || !std::isfinite(*value) || *value <= 0.0F) {
            return ErrorText{"The accelerometer's " + path + " holds no positive number: " + *text.value()};
        }
        // IIO raw values are 32-bit numbers: gravity must be one raw step or
        // more, and fit among them (1e-40 did neither in a float).
        constexpr double one_g = 9.80665; // m/s^2, the unit of an IIO accelerometer's scale
        // A scale of 0.01 makes 1 g about 981 raw steps and passes; a scale of 20 makes it about
        // 0.49 and is refused. The bounds also keep the reciprocal taken by AccelerometerPair
        // finite.
        const double g_raw = one_g / *value;
        if (!(g_raw >= 1.0 && g_raw <= 2147483647.0)) {
            return ErrorText{"The accelerometer's " + path + " holds " + *text.value() +
                             ", which puts 1 g out of reach of its 32-bit raw readings"};
        }
        return *value;
    }
    return 1.0F;
}

} // namespace

PairReading pair_angle(const AccelSample& lid, const AccelSample& base) {
    const float lid_length = magnitude(lid);
    const float base_length = magnitude(base);
    const float larger = std::fmax(lid_length, base_length);
    // fmax ignores a NaN operand, so NaN is caught by the negated comparison instead. Lengths 9.8
    // and 8.9 differ by 0.9, within the 0.98 allowed; 9.8 and 8.7 do not pass.
    if (!(lid_length > 0.0F && base_length > 0.0F) || !std::isfinite(larger) ||
        std::fabs(lid_length - base_length) > magnitude_tolerance * larger) {
        return {PairReading::Skip::moving};
    }
    // At 0.89 the hinge is within about 27 degrees of gravity. Too little is then left in y and z
    // for a steady atan2.
    if (std::fabs(lid.x) > along_hinge_share * lid_length || std::fabs(base.x) > along_hinge_share * base_length) {
        return {PairReading::Skip::along_hinge};
    }
    // fmod keeps the sign of the difference: -170 minus 170 gives -340, which becomes 20.
    float degrees = std::fmod(around_hinge(lid) - around_hinge(base), 360.0F);
    if (degrees < 0.0F) {
        degrees += 360.0F;
    }
    // fmod of a tiny negative difference plus 360 rounds to 360 itself.
    return {PairReading::Skip::none, degrees >= 360.0F ? 0.0F : degrees};
}

std::optional<float> follow_fold(FoldSide& side, float degrees) {
    const bool near_zero = degrees < closed_band_degrees;
    // Exactly 15 and 345 are outside the band and update the side; exactly 180 counts as closed.
    if (!near_zero && degrees <= 360.0F - closed_band_degrees) {
        side = degrees > 180.0F ? FoldSide::folded : FoldSide::closed;
        return degrees;
    }
    // In the band the side is read but not changed: 352 becomes 0 when closed, and 4 becomes 360
    // when folded.
    switch (side) {
    case FoldSide::closed: return near_zero ? degrees : 0.0F;
    case FoldSide::folded: return near_zero ? 360.0F : degrees;
    case FoldSide::unknown: break;
    }
    return std::nullopt;
}

Expected<PairFolders> find_accelerometer_pair(std::string_view device, const FolderSelection* sorted) {
    FolderSelection searched;
    if (sorted == nullptr) {
        // A pattern the search refuses has stopped the start-up already.
        const auto search = list_device_files(device, "/in_accel_*_raw", false);
        searched = select_sensor_folders(search ? search.value().matches : std::vector<std::string>{}, device);
    }
    const FolderSelection& selection = sorted != nullptr ? *sorted : searched;
    std::vector<AccelerometerPaths> display;
    std::vector<AccelerometerPaths> base;
    for (const CandidateFolder& candidate : selection.folders) {
        // A folder without all three axes is not counted, so it cannot make a complete pair
        // ambiguous.
        if (!candidate.all_axes) {
            continue;
        }
        if (candidate.location.location == SensorLocation::display) {
            display.push_back(axis_files_in(candidate.folder));
        } else if (candidate.location.location == SensorLocation::base) {
            base.push_back(axis_files_in(candidate.folder));
        }
    }
    const std::string where = " among the accelerometers under " + std::string(device);
    if (display.size() != 1 || base.size() != 1) {
        const auto count = [](const std::vector<AccelerometerPaths>& found, const char* what) {
            return (found.empty() ? std::string("no") : std::to_string(found.size())) + " " + what +
                   (found.size() > 1 ? " accelerometers" : " accelerometer");
        };
        return ErrorText{std::string(no_pair_text) + count(display, "display") + " and " + count(base, "base") + where};
    }
    PairFolders pair{std::move(display.front()), std::move(base.front())};
    // The pointers lead into `pair` itself, so the matrix and scale found here are part of what is
    // returned.
    for (const auto& [paths, scale] : {std::pair{&pair.display, &pair.display_scale}, {&pair.base, &pair.base_scale}}) {
        const std::string folder = folder_of(paths->x_path);
        const auto matrix = find_mount_matrix(folder);
        if (!matrix) {
            return matrix.error_text();
        }
        paths->mount_matrix = matrix.value().matrix;
        const auto found = accel_scale(folder);
        if (!found) {
            return found.error_text();
        }
        *scale = found.value();
    }
    return pair;
}

// The divisors are reciprocals: dividing by 1 / scale multiplies by the scale, so 0.01 becomes
// 100. The scales must not be 0.
AccelerometerPair::AccelerometerPair(const PairFolders& folders)
    : display_(folders.display), base_(folders.base), display_divisor_(1.0F / folders.display_scale),
      base_divisor_(1.0F / folders.base_scale) {}

std::optional<float> AccelerometerPair::read_degrees() {
    // Each in its own scale's unit, so that the magnitudes compare.
    const AccelSample lid = display_.read_sample(display_divisor_);
    const AccelSample base = base_.read_sample(base_divisor_);
    const PairReading reading = pair_angle(lid, base);
    // Returning before follow_fold leaves the side as it was, so a shaken or sideways device does
    // not lose its fold.
    if (reading.skip != PairReading::Skip::none) {
        return std::nullopt;
    }
    return follow_fold(side_, reading.degrees);
}

} // namespace tavo
