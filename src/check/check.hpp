// SPDX-License-Identifier: MIT
// `tavo --check`: with the options a user would run tavo with, one line per
// concern (the accelerometer, the display system, touch and pen, tablet
// mode, the control socket), each ok, warning or fail, found through the
// same code a run starts with. Nothing is changed: no turn, no socket, no
// hook, no keyboard.
#pragma once

#include "base/check_line.hpp"
#include "base/process.hpp"
#include "base/standard_streams.hpp"
#include "base/tavo.hpp"
#include "tablet/tablet_switches.hpp"

#include <optional>
#include <vector>

namespace tavo {

/// The tablet-mode source a run would open (auto's choice unless
/// --tablet-mode-source names one), whether it reads, and the mode now. A
/// fail line only with --tablet-mode-only, when the run would not start;
/// without it, the lines are information.
std::vector<CheckLine> check_tablet_mode(const Settings& settings, const InputPaths& paths = {});

/// Whether the run could make its control socket: the runtime folder, its
/// owner and mode, the socket's path, and a daemon already listening there
/// (a fail line: the run would not start). `runtime_dir` is XDG_RUNTIME_DIR.
std::vector<CheckLine> check_control_socket(const Settings& settings, const char* runtime_dir);

/// Runs every check and prints the lines on standard output. 0 when a
/// continuous run would start, 1 when not; a start-up error when the lines
/// could not be written.
Expected<int> run_check(const Settings& settings, const StandardStreams& streams, ProcessRunner& runner);

} // namespace tavo
