// The one interface between the daemon's core and a display system.
#pragma once

#include "tavo.hpp"

namespace tavo {

/// A display system that can turn the built-in screen. Both operations block
/// until their work is done; a failure the backend cannot survive throws
/// FatalError from inside the operation.
class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;

    /// Turns the display (and whatever input must follow it) to `row`. The
    /// reference is not kept beyond the call.
    virtual void apply_orientation(const Orientation& row) = 0;

    /// The display's current rotation, or an error text for the caller.
    virtual Expected<Transform> read_orientation() = 0;

    /// Called once when a continuous run is stopped by a signal, before the
    /// process ends: gives back input devices the backend switched off for a
    /// posture. Most backends switch nothing off and do nothing here.
    virtual void restore_input_on_stop() {}

    DisplayBackend() = default;
    DisplayBackend(const DisplayBackend&) = delete;
    DisplayBackend& operator=(const DisplayBackend&) = delete;
    DisplayBackend(DisplayBackend&&) = default;
    DisplayBackend& operator=(DisplayBackend&&) = default;
};

} // namespace tavo
