// SPDX-License-Identifier: MIT
// `tavo --list-sensors`: every accelerometer under the --device pattern, as
// the kernel and udev describe it, with what it reads now and what tavo would
// make of it. The first thing to run when the screen turns the wrong way.
#pragma once

#include "base/tavo.hpp"

#include <optional>
#include <string>

namespace tavo {

/// Prints the listing on standard output, ending with the axis files tavo
/// reads or why it would not start. A start-up error text ("Unknown
/// Accelerometer Device") when the pattern matches no axis file; FatalError
/// for the patterns find_accelerometer refuses.
std::optional<std::string> list_sensors(const Settings& settings);

} // namespace tavo
