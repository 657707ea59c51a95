// SPDX-License-Identifier: MIT
// The backend for Wayland compositors that offer wlr-output-management: one
// client connection with a private event queue, read as events come, the
// compositor's outputs as its events describe them, and the configuration
// that turns the target head.
#pragma once

#include "backends/display_backend.hpp"
#include "base/tavo.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavo {

/// DisplayBackend over wlr-output-management-unstable-v1. Movable; what the
/// listeners point at stays where it is. An exchange with the compositor ends
/// after 5 s without a byte either way, or after 60 s in all; a second stop
/// signal during one throws StopRequested.
class WlrootsBackend final : public DisplayBackend {
public:
    /// Joins the compositor named by WAYLAND_SOCKET, or WAYLAND_DISPLAY (absolute,
    /// or relative to an absolute XDG_RUNTIME_DIR), with no default socket name;
    /// a used WAYLAND_SOCKET is removed from the environment. Binds the output
    /// manager and reads the heads (two roundtrips). Returns one of three error
    /// texts: "Could not connect to wayland socket." (with a hint naming the
    /// socket tried and why it failed), "Failed to communicate with the wayland
    /// socket: <cause>" (a compositor silent for 5 s, or still sending
    /// after 60 s, included), "Compositor does not support wlr_output_management_v1.".
    /// Prints nothing. Throws FatalError only for a transform outside the
    /// wl_output.transform enumeration.
    static Expected<WlrootsBackend> connect(const std::string& display);

    /// Sends one configuration (the target head enabled with the orientation's
    /// transform, every other head of the manager as last reported) and waits
    /// for the compositor's answer. A refusal, a cancellation, no answer
    /// (within the limits), no target head to turn, or a target head that is switched
    /// off (it is never switched on here) is a TurnFailure. Throws
    /// FatalError "Failed to read display changes." or "Failed to apply
    /// display changes." when the connection fails or the compositor stops
    /// answering.
    TurnFailure apply_orientation(Orientation orientation) override;

    /// The latest transform of the head named --display, or "Failed to get
    /// current display rotation" with a hint listing the outputs there are.
    /// Throws FatalError when the roundtrip fails.
    Expected<Transform> read_orientation() override;

    [[nodiscard]] std::string_view kind() const override { return "wlroots"; }

    /// Registers the compositor's connection: its events are read as they
    /// come, and a hang-up or read error throws FatalError "Failed to read
    /// display changes." from the wait. The wait set must be gone, or the
    /// descriptor removed, before the backend is.
    void listen(WaitSet& waits) override;

    /// The connection's exchanges wait through `wait`.
    void wait_through(ChildWait* wait) override;

    /// output_disabled: the target head's enabled event, 0; power_off: see
    /// follow_screen_power.
    void watch_reports(DisplayReportObserver observer) override;

    /// Where the compositor offers wlr-output-power-management: asks for the
    /// power object of the wl_output named --display (never setting a mode;
    /// the compositor gives one client each screen's power control) and
    /// reports when it is switched off and on again. Three roundtrips.
    std::optional<std::string> follow_screen_power() override;

    /// The name of the process at the other end of the connection
    /// (/proc/<pid>/comm of its SO_PEERCRED pid), or empty when unreadable.
    [[nodiscard]] std::optional<std::string> compositor_name() const override;

    /// The heads announced and not finished, as of the last exchange.
    [[nodiscard]] std::vector<std::string> output_names() override;

    ~WlrootsBackend() override;
    WlrootsBackend(WlrootsBackend&&) noexcept;
    WlrootsBackend& operator=(WlrootsBackend&&) noexcept;

    /// The connection and the outputs; defined in the source file.
    struct Session;

private:
    explicit WlrootsBackend(std::unique_ptr<Session> session);

    std::unique_ptr<Session> session_;
};

} // namespace tavo
