// SPDX-License-Identifier: MIT
// The number rules of the command line and of the sensor's axis files.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavo {

/// The whole-number rule of --sleep: an optional "+" and decimal digits give
/// their value, saturated at the largest 64-bit value; any other text gives 0.
std::uint64_t parse_whole_number(std::string_view text);

/// The float rule of --threshold, --normalization-factor and the axis files
/// (read once per pass, so it does not allocate), rounded to the
/// nearest 32-bit float: an optional sign, then digits with an optional
/// fraction and exponent, or inf/infinity/nan in any case. Absent if the text
/// breaks the rule (no spaces anywhere).
std::optional<float> parse_float(std::string_view text);

} // namespace tavo
