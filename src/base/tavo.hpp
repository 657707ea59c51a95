// SPDX-License-Identifier: MIT
// The records every part of the daemon shares: the settings, the orientations,
// the accelerometer's paths and samples, and the error-text result.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tavo {

/// A value of the Wayland wl_output.transform enumeration: 0 normal, 1-3 turned
/// by 90/180/270 degrees, 4-7 the flipped variants: what a compositor says
/// or is told, where an `Orientation` is what tavo chooses.
using Transform = std::uint32_t;

/// One of the four ways the screen can be turned, in the order that breaks
/// ties; its transform, xrandr word, hook label and point are functions of it
/// (base/orientation.hpp).
enum class Orientation : std::uint8_t { normal, inverted, right, left };

/// What tells tablet mode from laptop mode with --tablet-mode-only.
enum class TabletModeSource {
    automatic,     ///< the first of switch, hinge, pair that the machine has
    tablet_switch, ///< the kernel's SW_TABLET_MODE switches
    hinge,         ///< an IIO sensor that reports the hinge's angle
    pair,          ///< the angle between the display's and the base's accelerometers
    manual,        ///< nothing: what `tavoctl tablet` last said
};

/// The settings, grouped by the layer that reads them. Each layer may take
/// its own group; `Settings` holds them all, so every field is also read
/// through it as one name.

/// The sensor and the decision (sensors/, base/orientation).
struct SensorSettings {
    std::string device = "/sys/bus/iio/devices/iio:device*";
    float threshold = 0.5F;
    bool invert_x = false;
    bool invert_y = false;
    bool invert_z = false;
    /// Hardware axis used as internal x, then as internal y: each 'x', 'y' or 'z'.
    std::array<char, 2> axis_map{'x', 'y'};
    /// Absent: the factor is the length of each sample.
    std::optional<float> normalization_factor;
    /// Apply the sensor's mount matrix (udev or sysfs) to every raw reading.
    bool mount_matrix = false;
    /// The orientations the sensor may turn the screen to, by transform
    /// (0-3); a posture outside them counts as a reading that fits none.
    std::array<bool, 4> orientations{true, true, true, true};
};

/// The screen and its input (backends/).
struct DisplaySettings {
    std::string display = "eDP-1";
    /// X input devices to turn; empty: the built-in touchscreens and pens
    /// found from the kernel.
    std::vector<std::string> touchscreens;
    bool disable_keyboard = false;
    /// Hold the passes while the compositor has the screen switched off.
    bool follow_screen_power = false;
};

/// The passes and the hooks (loop/).
struct LoopSettings {
    bool oneshot = false;
    std::uint64_t sleep_millis = 500;
    std::vector<std::string> before_hooks;
    std::vector<std::string> after_hooks;
    /// Turn only after the same new orientation was chosen for this long; 0 turns at once.
    std::uint64_t settle_millis = 0;
};

/// Tablet mode (tablet/).
struct TabletSettings {
    /// Rotate only while a tablet-mode switch says tablet.
    bool tablet_mode_only = false;
    /// Where --tablet-mode-only turns the screen in laptop mode.
    Orientation home = Orientation::normal;
    TabletModeSource tablet_mode_source = TabletModeSource::automatic;
    /// Hinge angles in degrees: tablet mode above enter, laptop mode below exit.
    float hinge_enter_degrees = 200.0F;
    float hinge_exit_degrees = 160.0F;
    /// Run on entering tablet mode and laptop mode, and once at start-up for
    /// the mode it starts in.
    std::vector<std::string> tablet_mode_hooks;
    std::vector<std::string> laptop_mode_hooks;
};

/// What main runs instead of the daemon.
struct ToolSettings {
    /// Instead of running: list the accelerometers, or calibrate interactively.
    bool list_sensors = false;
    bool calibrate = false;
    /// Instead of running: say what a run would find, and whether it would start.
    bool check = false;
    /// Instead of running: list the touchscreens and pens found for X11.
    bool list_touch = false;
};

/// The configuration, built once from the command line and read-only afterwards.
struct Settings : SensorSettings, DisplaySettings, LoopSettings, TabletSettings, ToolSettings {};

/// A point in the internal screen plane, after inversion and the axis map.
struct Point {
    float x = 0.0F;
    float y = 0.0F;
};

/// One sensor reading, each axis divided by the normalisation factor.
struct AccelSample {
    float x = 0.0F;
    float y = 0.0F;
    float z = 0.0F;
};

/// A 3x3 matrix that says how the sensor sits in the casing, row-major:
/// a raw reading (x, y, z) becomes out_i = row_i . (x, y, z).
struct MountMatrix {
    std::array<float, 9> elements{1, 0, 0, 0, 1, 0, 0, 0, 1};

    bool operator==(const MountMatrix&) const = default;
};

/// The three axis files found at start-up; a path is empty when nothing matched.
struct AccelerometerPaths {
    std::string x_path;
    std::string y_path;
    std::string z_path;
    /// Set with --mount-matrix: applied to every raw reading before anything else.
    std::optional<MountMatrix> mount_matrix = std::nullopt;
};

/// A failure that the caller decides about, carried as its message text.
struct ErrorText {
    std::string text;
    /// What to do about it, when that is knowable: printed as a second line
    /// "tavo: <hint>" under a start-up error. Empty when there is none.
    std::string hint = {};
};

/// Either a value or an error text (the daemon's start-up errors travel so).
template <class T> class Expected {
public:
    Expected(T value) : content_(std::move(value)) {}
    Expected(ErrorText error) : content_(std::move(error)) {}

    [[nodiscard]] bool has_value() const { return content_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    [[nodiscard]] T& value() { return std::get<0>(content_); }
    [[nodiscard]] const T& value() const { return std::get<0>(content_); }
    [[nodiscard]] const std::string& error() const { return std::get<1>(content_).text; }
    [[nodiscard]] const ErrorText& error_text() const { return std::get<1>(content_); }

private:
    std::variant<T, ErrorText> content_;
};

} // namespace tavo
