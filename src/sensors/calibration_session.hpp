// SPDX-License-Identifier: MIT
// `tavo --calibrate`: the assistant on a terminal. It shows the live reading,
// asks for two postures, finds the options (calibration.*), predicts and
// optionally checks the other two, and prints the command line and, where
// the kernel's description of the sensor is missing or wrong, the hwdb entry.
#pragma once

#include "base/tavo.hpp"

#include <optional>
#include <string>

namespace tavo {

/// Runs the assistant on standard input and output. Returns a start-up error
/// text when standard input is not a terminal, no accelerometer is found, an
/// axis file cannot be read, input ends early, or the two postures do not
/// tell the options (calibrate()'s errors); nothing when it printed a result.
std::optional<std::string> run_calibration(const Settings& settings);

} // namespace tavo
