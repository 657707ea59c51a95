// SPDX-License-Identifier: MIT
#include "sensors/hinge_sensor.hpp"

#include "base/number_rules.hpp"
#include "base/sysfs_attribute.hpp"
#include "sensors/mount_matrix.hpp"

#include <cmath>
#include <numbers>

namespace tavo {

namespace {

// The EC's LID_ANGLE_UNRELIABLE: the lid is nearly closed, open flat, or
// the device stands on its side, and the EC cannot tell the angle.
constexpr float ec_unreliable = 500.0F;

/// An attribute's text; nullopt when absent or unreadable (a channel that
/// cannot be read is no channel).
std::optional<std::string> attribute(const std::string& path) {
    auto text = read_attribute(path);
    return text ? std::move(text.value()) : std::nullopt;
}

/// A scale or offset file and the number it holds; `text` is empty when the
/// file is absent and `value` the fallback.
struct NumberFile {
    std::string path;
    std::string text;
    float value = 0.0F;
};

Expected<NumberFile> number_file(const std::string& path, float fallback) {
    const auto text = read_attribute(path);
    if (!text) {
        return ErrorText{"Cannot read the hinge sensor's " + text.error()};
    }
    if (!text.value()) {
        return NumberFile{path, "", fallback};
    }
    const auto value = parse_float(*text.value());
    if (!value || !std::isfinite(*value)) {
        return ErrorText{"The hinge sensor's " + path + " holds no number: " + *text.value()};
    }
    return NumberFile{path, *text.value(), *value};
}

/// Why a radian channel with this scale and offset can never give a usable
/// angle, or nullopt. IIO raw values are 32-bit numbers: a whole turn must be
/// at least one raw step and fit among them from 0 (the scale), and so from
/// where the offset puts 0 degrees.
std::optional<ErrorText> out_of_reach(const NumberFile& scale, const NumberFile& offset) {
    if (!(scale.value > 0.0F)) {
        return ErrorText{"The hinge sensor's " + scale.path + " holds no positive number: " + scale.text};
    }
    constexpr double lowest_raw = -2147483648.0;
    constexpr double highest_raw = 2147483647.0;
    const double turn = 2.0 * std::numbers::pi / scale.value;
    const double zero = -static_cast<double>(offset.value);
    const NumberFile* culprit = nullptr;
    if (!(turn >= 1.0 && turn <= highest_raw)) {
        culprit = &scale;
    } else if (!(zero >= lowest_raw && zero + turn <= highest_raw)) {
        culprit = &offset;
    }
    if (culprit == nullptr) {
        return std::nullopt;
    }
    return ErrorText{"The hinge sensor's " + culprit->path + " holds " + culprit->text +
                     ", which puts the angles from 0 to 360 degrees out of reach of its 32-bit raw readings"};
}

/// "in_angl0_raw" -> "in_angl0_", the prefix of the channel's own files.
std::string channel_prefix(const std::string& raw_path) {
    const std::string file = raw_path.substr(raw_path.rfind('/') + 1);
    return file.substr(0, file.size() - 3);
}

} // namespace

std::optional<float> hinge_degrees(const HingeChannel& channel, float raw) {
    if (!channel.radians && raw == ec_unreliable) {
        return std::nullopt;
    }
    float degrees = (raw + channel.offset) * channel.scale;
    if (channel.radians) {
        degrees *= 180.0F / std::numbers::pi_v<float>;
    }
    // A HID hinge rounds to 360.0001; the EC's 0..360 is whole degrees.
    constexpr float slack = 0.01F;
    if (!(degrees >= -slack && degrees <= 360.0F + slack)) {
        return std::nullopt;
    }
    return std::fmin(std::fmax(degrees, 0.0F), 360.0F);
}

Expected<std::vector<HingeChannel>> find_hinge_sensors(std::string_view device, const AxisSearch* searched) {
    std::vector<std::string> matches;
    if (searched != nullptr) {
        matches = searched->matches;
    } else {
        // The accelerometer search has already said what it could not list.
        // A pattern the search refuses has stopped the start-up already.
        const auto search = list_device_files(device, angle_suffix, false);
        matches = search ? search.value().matches : std::vector<std::string>{};
    }
    std::vector<HingeChannel> found;
    for (const std::string& match : matches) {
        const std::string folder = folder_of(match);
        if (!found.empty() && found.back().folder == folder) {
            continue;
        }
        const std::string name = attribute(folder + "/name").value_or("");
        const std::string prefix = channel_prefix(match);
        const std::string label = attribute(folder + "/" + prefix + "label").value_or("");
        HingeChannel channel{folder, name, match};
        if (name == "cros-ec-lid-angle") {
            if (prefix != "in_angl_") {
                continue;
            }
            channel.radians = false;
            found.push_back(channel);
            continue;
        }
        // A hinge labels its three channels hinge, screen and keyboard; the
        // first is the one between the two halves.
        const bool hinge = name == "hinge" && (label == "hinge" || (label.empty() && prefix == "in_angl0_"));
        if (!hinge && label != "lidangle") {
            continue;
        }
        // Shared by type, or the channel's own.
        const auto factor_file = [&](const std::string& suffix, float fallback) {
            const std::string own = folder + "/" + prefix + suffix;
            return number_file(attribute(own) ? own : folder + "/in_angl_" + suffix, fallback);
        };
        const auto scale = factor_file("scale", 1.0F);
        if (!scale) {
            return scale.error_text();
        }
        const auto offset = factor_file("offset", 0.0F);
        if (!offset) {
            return offset.error_text();
        }
        if (auto error = out_of_reach(scale.value(), offset.value())) {
            return *error;
        }
        channel.scale = scale.value().value;
        channel.offset = offset.value().value;
        found.push_back(channel);
    }
    return found;
}

HingeSensor::HingeSensor(HingeChannel channel)
    : channel_(std::move(channel)), raw_(channel_.raw_path, "hinge sensor") {}

std::optional<float> HingeSensor::read_degrees() const {
    return hinge_degrees(channel_, raw_.read());
}

} // namespace tavo
