// SPDX-License-Identifier: MIT
// The one interface between the daemon's core and a display system.
#pragma once

#include "base/tavo.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavo {

class ChildWait;
class WaitSet;

/// The outcome of a turn: empty when the display turned; otherwise why it did
/// not, as one line for standard error (without the "tavo: " prefix). A
/// display that did not turn keeps its old rotation as the current one, so
/// the next pass tries again.
using TurnFailure = std::optional<std::string>;

/// Why a switched-off display is not turned: "<display> is switched off; it
/// is left alone".
inline std::string switched_off_text(std::string_view display) {
    return std::string(display) + " is switched off; it is left alone";
}

/// What the display system reports of the target display that keeps it from
/// being turned, each named for the protocol that reports it.
enum class DisplayReport {
    /// Output management: the output is disabled (a closed lid, an output
    /// turned off by hand).
    output_disabled,
    /// Output power management: the screen's power is off
    /// (--follow-screen-power).
    power_off,
};

/// Told `on` when the display system starts reporting `report`, and not
/// `on` when it stops.
using DisplayReportObserver = std::function<void(DisplayReport report, bool on)>;

/// A display system that can turn the built-in screen. Both operations block
/// until their work is done; a failure the backend cannot survive throws
/// FatalError from inside the operation.
class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;

    /// Turns the display (and whatever input must follow it) to
    /// `orientation`. A turn the display system refused is a TurnFailure, not
    /// an exception.
    [[nodiscard]] virtual TurnFailure apply_orientation(Orientation orientation) = 0;

    /// The display's current rotation, or an error text for the caller.
    virtual Expected<Transform> read_orientation() = 0;

    /// "wlroots", "sway" or "x11": the backend's name in status reports.
    [[nodiscard]] virtual std::string_view kind() const = 0;

    /// The outputs the display system lists now, by name and in its order,
    /// for `tavo --check`; empty when it cannot tell. Changes nothing.
    [[nodiscard]] virtual std::vector<std::string> output_names() { return {}; }

    /// The input devices a turn would set now, by name, for `tavo --check`;
    /// empty for a backend that turns none (the compositor turns them).
    [[nodiscard]] virtual std::vector<std::string> turned_input() { return {}; }

    /// The name of the compositor's process, where it can be told.
    [[nodiscard]] virtual std::optional<std::string> compositor_name() const { return std::nullopt; }

    /// Registers the descriptors the backend must serve between passes (a
    /// compositor's connection) with the daemon's wait. Called once before
    /// the first pass of a continuous run; most backends have none.
    virtual void listen(WaitSet& /*waits*/) {}

    /// Where the backend's exchanges with its display system wait from now
    /// on (null: plainly); a continuous run's turns serve the daemon's wait
    /// meanwhile. Children go through the runner's own. Most backends have
    /// no exchange of their own.
    virtual void wait_through(ChildWait* /*wait*/) {}

    /// The one way the reports reach the loop: `observer` is told of each
    /// change of a report, from inside the backend's operations and the
    /// events it serves (never from inside a library's callback); at once of
    /// an output disabled already. output_disabled is reported once watched
    /// (false again when the output is gone), power_off only after
    /// follow_screen_power. An empty function stops the calls. Most backends
    /// cannot tell and never call it.
    virtual void watch_reports(DisplayReportObserver /*observer*/) {}

    /// Follows the power of the built-in screen for a continuous run:
    /// power_off reported to the watch_reports observer from now on (at once
    /// when it is off already). Returns why it cannot follow (then power_off
    /// is never reported). May throw FatalError as the operations do.
    virtual std::optional<std::string> follow_screen_power() {
        return "only Wayland compositors tell when the screen is off";
    }

    /// With --tablet-mode-only: tavo's mode at start-up and after every
    /// change (true: tablet). Most backends do nothing with it. May throw
    /// FatalError.
    virtual void follow_tablet_mode(bool /*tablet*/) {}

    /// Called once when a continuous run ends, stopped by a signal or by a
    /// fatal failure, before the process says why it ends: gives back input
    /// devices the backend switched off for a posture. Most backends switch
    /// nothing off and do nothing here. May throw FatalError.
    virtual void restore_input_on_stop() {}

    /// The accelerometer went (restore_input_on_stop gave the input back, as
    /// no posture is known) and is back with the screen at `current` and no
    /// turn due: switches off again what a turn to `current` would. Most
    /// backends do nothing. May throw FatalError.
    virtual void resume_input(Transform /*current*/) {}

    DisplayBackend() = default;
    DisplayBackend(const DisplayBackend&) = delete;
    DisplayBackend& operator=(const DisplayBackend&) = delete;
    DisplayBackend(DisplayBackend&&) = default;
    DisplayBackend& operator=(DisplayBackend&&) = default;
};

} // namespace tavo
