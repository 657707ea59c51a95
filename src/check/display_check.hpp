// SPDX-License-Identifier: MIT
// The display system's lines of `tavo --check`: the backend a run would
// choose and why, the outputs, the one --display names and its rotation now;
// and how touch and pen follow the screen there.
#pragma once

#include "base/check_line.hpp"
#include "base/process.hpp"
#include "base/tavo.hpp"

#include <string>
#include <vector>

namespace tavo {

/// Chooses the backend as a run does (select_backend), reads the rotation of
/// --display as a run does at start-up and lists the outputs; a fail line
/// when a run would not start. Nothing is turned, and no keyboard switched.
/// The programs run (pidof, xrandr, xinput) are captured.
std::vector<CheckLine> check_display(const Settings& settings, ProcessRunner& runner);

/// Of `outputs`, the one that looks like a laptop's built-in screen (eDP-*,
/// DSI-*, LVDS-*, the first such), else the only one; "" when none is clear.
std::string built_in_output(const std::vector<std::string>& outputs);

/// What makes touch and pen follow the screen on the compositor whose
/// process is `compositor` ("sway", "Hyprland", ...), turning `display`: a
/// line that says so, with the recipe to add where one is needed.
CheckLine touch_recipe(const std::string& compositor, const std::string& display);

} // namespace tavo
