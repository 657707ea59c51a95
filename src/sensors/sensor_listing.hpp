// SPDX-License-Identifier: MIT
// `tavo --list-sensors`: every accelerometer under the --device pattern, as
// the kernel and udev describe it, with what it reads now and what tavo would
// make of it. The first thing to run when the screen turns the wrong way.
#pragma once

#include "base/standard_streams.hpp"
#include "base/tavo.hpp"

#include <optional>
#include <string>

namespace tavo {

/// Prints the listing on standard output, ending with the axis files tavo
/// reads or why it would not start; control characters in it (a name, a
/// label, a folder name) are escaped as in error messages. A start-up error
/// when the pattern matches no axis file ("Unknown Accelerometer Device"),
/// for the patterns find_accelerometer refuses, and when the listing could
/// not be written ("Unable to write to standard output: <cause>").
std::optional<ErrorText> list_sensors(const Settings& settings, const StandardStreams& streams);

} // namespace tavo
