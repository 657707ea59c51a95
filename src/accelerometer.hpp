// Finding the IIO accelerometer's axis files, and sampling them.
#pragma once

#include "tavo.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tavo {

/// Expands `device` + "/in_accel_*_raw" level by level (ascending byte order
/// at each level, dot-files included, links to directories followed) and
/// keeps the last match containing "x_raw", "y_raw", "z_raw" for each axis.
/// A directory that cannot be listed gets one line on standard output and the
/// search goes on. Returns "Unknown Accelerometer Device" when none of the
/// three paths exists. Throws FatalError for a pattern the matcher rejects or
/// a matched path that is not UTF-8.
Expected<AccelerometerPaths> find_accelerometer(std::string_view device);

/// Reads one axis file in full: trailing line feeds removed, the rest parsed
/// by the axis number rule, 0.0 when it is not a number. Throws FatalError
/// when the file cannot be read or is not UTF-8. Does not allocate for files
/// that fit a page.
float read_axis(const std::string& path);

/// Parses axis-file text (line feeds already removed): an optional sign,
/// digits with optional fraction and exponent, or inf/infinity/nan. 0.0 for
/// anything else.
float parse_axis_text(std::string_view text);

/// Reads x, y, z and divides each by the given factor, or by the sample's
/// own length when none is given. All arithmetic in 32-bit floats.
AccelSample read_sample(const AccelerometerPaths& paths, std::optional<float> normalization_factor);

/// The division step of read_sample, on values already read.
AccelSample normalise(float x, float y, float z, std::optional<float> normalization_factor);

} // namespace tavo
