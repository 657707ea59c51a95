// SPDX-License-Identifier: MIT
// Choosing the one display backend at start-up: a Wayland compositor with
// output management if one answers, else an X server if one runs.
#pragma once

#include "backends/display_backend.hpp"
#include "backends/wlroots.hpp"
#include "base/process.hpp"
#include "base/tavo.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

/// Whether `pidof <name>` printed anything. Its exit status and standard
/// error are ignored. A pidof that cannot be started or waited for throws
/// FatalError("Pidof command failed to start", OS error), and so does one
/// that runs past its 5 s ("pidof <name> did not finish within 5 s") or is
/// ended by a signal ("pidof <name> was killed by signal 9 (Killed)"):
/// without it the daemon cannot tell which display system runs.
bool is_process_running(ProcessRunner& runner, std::string_view name);

/// Whether the compositor is sway: its process name (compositor_name() of the
/// connection) when that could be read, else whether `pidof sway` finds one;
/// a pidof that cannot be started or waited for answers no.
bool is_sway_compositor(const std::optional<std::string>& compositor_name, ProcessRunner& runner);

/// Without --touchscreen: the kernel's names of the built-in touchscreens
/// and pens (find_touch_devices, libwacom loaded for it), with one line on
/// standard error when there is none. With it: nothing, and nothing looked at.
std::vector<std::string> built_in_touch(const DisplaySettings& settings);

/// The backend for this machine, owned by the caller; `runner` must outlive
/// it. A compositor with output management (WlrootsBackend::connect) comes
/// first, as a SwayBackend when that compositor is sway (is_sway_compositor);
/// only when it cannot be joined are X servers probed. When no
/// compositor answers and neither an "Xorg" nor an "X" process runs (the
/// latter asked only if needed), the error text "Unable to find supported
/// Xorg process or wayland compositor: " + the connect error + "."; a pidof
/// for an X server that runs past its limit is a start-up error too. With
/// `reason`, why this backend was chosen is put there, as one clause.
/// `keyboards_by_mode` (--tablet-mode-only): sway's keyboards follow tavo's
/// mode rather than the posture.
Expected<std::unique_ptr<DisplayBackend>> select_backend(const DisplaySettings& settings, ProcessRunner& runner,
                                                         std::string* reason = nullptr, bool keyboards_by_mode = false);

} // namespace tavo
