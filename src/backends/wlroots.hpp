// The backend for Wayland compositors that offer wlr-output-management: one
// client connection with a private event queue, the state the compositor's
// events keep current, and the configuration that turns the target head.
#pragma once

#include "backends/display_backend.hpp"
#include "tavo.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_event_queue;
struct zwlr_output_head_v1;
struct zwlr_output_manager_v1;

namespace tavo {

/// What the compositor last said about one head it announced. Kept for every
/// head of every bound manager, so that a configuration can name all of them.
struct AnnouncedHead {
    zwlr_output_head_v1* proxy = nullptr;
    zwlr_output_manager_v1* manager = nullptr; ///< the manager that announced it
    std::string name;
    bool enabled = false;               ///< as last reported (absent counts as off)
    bool finished = false;              ///< the compositor removed it
    std::optional<Transform> transform; ///< as last reported, 0 to 7
};

/// The record the event handlers update; read by the two operations. Only
/// changes inside a roundtrip.
struct WlrootsState {
    /// The --display value: the name of the head to turn (matched byte for byte).
    std::string display;
    /// The serial of the latest done event; a configuration must quote it.
    std::optional<std::uint32_t> serial;
    /// Every object this backend creates is created on this queue.
    wl_event_queue* queue_handle = nullptr;
    /// The latest announced head named `display`, or null. Kept after it finishes.
    zwlr_output_head_v1* head = nullptr;
    /// The latest announced output manager, or null.
    zwlr_output_manager_v1* output_manager = nullptr;
    /// The latest transform reported by the head held in `head`; reset when
    /// another head takes its place.
    std::optional<Transform> reported_transform;
    /// Every head announced so far, in announcement order.
    std::vector<AnnouncedHead> heads;
    /// A transform above 7 seen in a handler; raised once the roundtrip returns.
    std::optional<std::int32_t> invalid_transform;
};

/// DisplayBackend over wlr-output-management-unstable-v1. Movable; the state
/// the listeners point at stays where it is.
class WlrootsBackend final : public DisplayBackend {
public:
    /// Joins the compositor named by WAYLAND_SOCKET, or WAYLAND_DISPLAY (absolute,
    /// or relative to an absolute XDG_RUNTIME_DIR), with no default socket name;
    /// a used WAYLAND_SOCKET is removed from the environment. Binds the output
    /// manager and reads the heads (two roundtrips). Returns one of three error
    /// texts: "Could not connect to wayland socket.", "Failed to communicate with
    /// the wayland socket: <cause>", "Compositor does not support
    /// wlr_output_management_v1.". Prints nothing. Throws FatalError only for
    /// a transform outside the wl_output.transform enumeration.
    static Expected<WlrootsBackend> connect(const std::string& display);

    /// Sends one configuration: the target head enabled with the row's
    /// transform, every other live head of the manager as last reported. Sends
    /// nothing without manager, serial or target head. Returns once written;
    /// throws FatalError "Failed to read display changes." or "Failed to apply
    /// display changes.".
    TurnFailure apply_orientation(const Orientation& row) override;

    /// The latest transform of the head named --display, or "Failed to get
    /// current display rotation". Throws FatalError when the roundtrip fails.
    Expected<Transform> read_orientation() override;

    [[nodiscard]] std::string_view kind() const override { return "wlroots"; }

    /// The current record, for inspection (tests, the sway backend).
    [[nodiscard]] const WlrootsState& state() const;

    ~WlrootsBackend() override;
    WlrootsBackend(WlrootsBackend&&) noexcept;
    WlrootsBackend& operator=(WlrootsBackend&&) noexcept;

    /// The connection and every object on it; defined in the source file.
    struct Connection;

private:
    explicit WlrootsBackend(std::unique_ptr<Connection> connection);

    /// One roundtrip on the private queue, then any fatal condition a handler
    /// recorded. Throws FatalError "Failed to read display changes.".
    void refresh_state();

    std::unique_ptr<Connection> connection_;
};

} // namespace tavo
