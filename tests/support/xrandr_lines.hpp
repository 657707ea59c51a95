// SPDX-License-Identifier: MIT
// Lines and listings as xrandr prints them, for the tests of the X11 backend.
#pragma once

#include <string>
#include <vector>

namespace tavo::test {

/// The rotations an xrandr output line lists.
inline const std::string xrandr_rotations = "(normal left inverted right x axis y axis)";

/// An xrandr output line of a connected 1920x1080 panel, with `rotation_word`
/// ("left ", "" ...) before the list of rotations.
std::string xrandr_panel_line(const std::string& display, const std::string& rotation_word, bool primary = true);

/// The line of an output that is not connected.
std::string xrandr_disconnected_line(const std::string& display);

/// A listing as the X.Org server prints it: another output first (eDP-10,
/// inverted), the panel `display` with `rotation_word`, its modes, and one
/// more output, not connected.
std::string xrandr_listing(const std::string& rotation_word, const std::string& display = "eDP-1");

/// The xinput call that gives `device` the matrix of the row named `row`
/// ("normal", "left" ...), written out as the tests expect it.
std::vector<std::string> xinput_set_prop(const std::string& device, const std::string& row);

} // namespace tavo::test
