// SPDX-License-Identifier: MIT
// How tavoctl shows a daemon's status: a line for people, and the JSON line
// that waybar's custom module reads.
#pragma once

#include "control/control_protocol.hpp"

#include <string>

namespace tavo {

/// "eDP-1: left (270), unlocked, wlroots, pid 1234", followed by
/// ", tablet mode (switch)" or ", laptop mode (hinge 97 degrees)" when the
/// daemon follows the mode (the source, and the angle of a hinge or pair).
std::string status_line(const DaemonStatus& status);

/// {"text":"left","alt":"locked","class":"locked","tooltip":"tavo: eDP-1
/// left, rotation locked"} (alt and class "unlocked" when unlocked; the
/// tooltip ends in the mode as status_line has it), compact, without a line
/// feed.
std::string waybar_line(const DaemonStatus& status);

} // namespace tavo
