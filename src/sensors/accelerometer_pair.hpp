// SPDX-License-Identifier: MIT
// The hinge angle of a convertible with an accelerometer in the lid and one
// in the base. By the hardware database's convention both read alike, after
// their mount matrices, when the lid is closed; opening the lid turns the
// lid's reading about the hinge (the x axis) away from the base's.
#pragma once

#include "base/tavo.hpp"
#include "sensors/accelerometer.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavo {

/// What one pair of readings says.
struct PairReading {
    enum class Skip {
        none,        ///< `degrees` holds the angle
        along_hinge, ///< gravity lies nearly along the hinge: the device stands on its side
        moving,      ///< the two magnitudes disagree: the device is moving
    } skip = Skip::none;
    float degrees = 0.0F; ///< 0 closed, 180 flat, up to 360 folded back
};

/// The angle from the lid's and the base's raw readings (matrices applied,
/// any common unit): (a(lid) - a(base)) mod 360 in degrees, with
/// a(v) = atan2(v.y, v.z), from the components perpendicular to the hinge.
/// Skipped when the x component is above 0.89 of a reading's magnitude in
/// either sensor, or when the magnitudes differ by more than 10% of the
/// larger (or either is 0 or not finite).
PairReading pair_angle(const AccelSample& lid, const AccelSample& base);

/// Readings within this many degrees of 0 or 360: a closed lid and a lid
/// folded back read alike there, so only the way there tells them apart.
inline constexpr float closed_band_degrees = 15.0F;

/// Which of the two a reading in that band is: the side the angle last
/// came from, outside the band.
enum class FoldSide {
    unknown, ///< no reading outside the band yet: a band reading is no angle
    closed,  ///< last seen below 180: closing, or closed
    folded,  ///< last seen above 180, on the tablet side: folded back
};

/// The angle a reading stands for, given the side (updated by every
/// reading outside the band). In the band: on the closed side 0 up to the
/// band, a reading just below 360 counting as 0; on the folded side up to
/// 360, one just past 0 counting as 360; with no side known, nullopt, so
/// that a closed laptop's first readings neither decide a mode nor start a
/// fold.
std::optional<float> follow_fold(FoldSide& side, float degrees);

/// The display's and the base's sensor folders, each with all three axes.
struct PairFolders {
    AccelerometerPaths display;
    AccelerometerPaths base;
    /// Each sensor's raw-to-acceleration factor (its IIO scale; 1 when it
    /// states none): two chips, or one chip at two ranges, count a g
    /// differently, and the magnitudes are compared across the two.
    float display_scale = 1.0F;
    float base_scale = 1.0F;
};

/// Finds the pair among the folders `device` + "/in_accel_*_raw" matches:
/// exactly one folder located at the display (or lid) and one at the base
/// (by find_sensor_location), each with its three axis files and its mount
/// matrix (find_mount_matrix; the identity when none is given) and its scale
/// (in_accel_scale, else the device's scale). An error text saying what is
/// missing, or naming a scale that is no positive number or puts 1 g below
/// one raw step or beyond the 32-bit raw values, otherwise. With `sorted`,
/// the folders of that search as start-up has just sorted them
/// (select_sensor_folders), which are taken instead of searching anew.
Expected<PairFolders> find_accelerometer_pair(std::string_view device, const FolderSelection* sorted = nullptr);

/// How find_accelerometer_pair's error begins when there is no pair at all,
/// rather than one it refuses.
inline constexpr std::string_view no_pair_text = "No display and base accelerometer pair: ";

/// The pair as each pass reads it: both sensors, matrices applied, and the
/// angle followed across 360/0.
class AccelerometerPair {
public:
    explicit AccelerometerPair(const PairFolders& folders);

    /// Reads the lid's, then the base's three files: the angle, or nullopt
    /// when the readings give none (see pair_angle and follow_fold). Failed
    /// reads throw FatalError as the accelerometer's do.
    [[nodiscard]] std::optional<float> read_degrees();

    /// A lid switch says closed: whatever fold was followed is forgotten,
    /// and readings in the band count as closed until the lid opens.
    void lid_closed() { side_ = FoldSide::closed; }

private:
    Accelerometer display_;
    Accelerometer base_;
    float display_divisor_;
    float base_divisor_;
    FoldSide side_ = FoldSide::unknown;
};

} // namespace tavo
