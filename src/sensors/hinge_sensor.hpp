// SPDX-License-Identifier: MIT
// Sensors that report the angle of a convertible's hinge: the HID sensor
// hub's hinge (IIO name "hinge") and the Chromebook EC's lid angle (IIO name
// "cros-ec-lid-angle"), found among the folders of the --device pattern.
#pragma once

#include "base/tavo.hpp"
#include "sensors/accelerometer.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

/// One hinge-angle channel and how its raw value becomes degrees.
struct HingeChannel {
    std::string folder;
    std::string name;     ///< the folder's sysfs `name`
    std::string raw_path; ///< in_angl0_raw, in_angl_raw, ...
    /// (raw + offset) x scale is in radians, as the IIO ABI has it; false for
    /// the EC's lid angle, whose driver gives whole degrees with no scale.
    bool radians = true;
    float scale = 1.0F;
    float offset = 0.0F;
};

/// The channel's reading in degrees, or nullopt when it gives no angle: the
/// EC's 500 ("unreliable", the lid angle it cannot work out), anything
/// outside 0 to 360 degrees, or not a number.
std::optional<float> hinge_degrees(const HingeChannel& channel, float raw);

/// What names a hinge's angle files under a --device folder.
inline constexpr std::string_view angle_suffix = "/in_angl*_raw";

/// The hinge sensors among the folders that `device` + angle_suffix
/// matches (or `searched`, what a search of it found), in match order: a folder named "hinge" (its channel labelled
/// "hinge", else in_angl0_raw; the shared in_angl_scale and in_angl_offset),
/// one named "cros-ec-lid-angle" (in_angl_raw), or any folder whose angle
/// channel is labelled "lidangle". An error text when a scale or offset file
/// of one cannot be read, is not a number, or can never give an angle (a
/// scale that is not positive; a whole turn less than one raw step, or not
/// within the 32-bit raw values from where the offset puts 0 degrees).
Expected<std::vector<HingeChannel>> find_hinge_sensors(std::string_view device, const AxisSearch* searched = nullptr);

/// One hinge channel as each pass reads it: its raw file held open on
/// sysfs, as an axis file is.
class HingeSensor {
public:
    explicit HingeSensor(HingeChannel channel);

    /// The angle now in degrees, by hinge_degrees. A failed read throws
    /// FatalError ("Failed to read hinge sensor file <path>: <cause>").
    [[nodiscard]] std::optional<float> read_degrees() const;
    [[nodiscard]] const HingeChannel& channel() const { return channel_; }

private:
    HingeChannel channel_;
    AxisFile raw_;
};

} // namespace tavo
