// SPDX-License-Identifier: MIT
#include "backend_selection.hpp"

#include "backends/sway.hpp"
#include "backends/wlroots.hpp"
#include "backends/xorg.hpp"

#include <string>
#include <utility>

namespace tavo {

// Judges by pidof's output alone: empty means no such process.
bool is_process_running(ProcessRunner& runner, std::string_view name) {
    return !runner.capture({"pidof", std::string(name)}, "Pidof command failed to start").empty();
}

Expected<std::unique_ptr<DisplayBackend>> select_backend(const Settings& settings, ProcessRunner& runner) {
    // The Wayland connection is tried first, so a running X server matters only when this fails.
    auto wayland = WlrootsBackend::connect(settings.display);
    if (wayland) {
        // A process named sway decides, whichever compositor owns the socket.
        if (is_process_running(runner, "sway")) {
            // The open connection moves into the backend, so `wayland` must not be used after
            // this.
            return std::unique_ptr<DisplayBackend>(
                std::make_unique<SwayBackend>(std::move(wayland.value()), settings.disable_keyboard, runner));
        }
        return std::unique_ptr<DisplayBackend>(std::make_unique<WlrootsBackend>(std::move(wayland.value())));
    }
    // "X" is looked up only when "Xorg" is not found.
    if (is_process_running(runner, "Xorg") || is_process_running(runner, "X")) {
        return std::unique_ptr<DisplayBackend>(
            std::make_unique<XorgBackend>(runner, settings.touchscreens, settings.display));
    }
    // Reached with `wayland` still holding its connect error, which becomes part of the message.
    return ErrorText{"Unable to find supported Xorg process or wayland compositor: " + wayland.error() + "."};
}

} // namespace tavo
