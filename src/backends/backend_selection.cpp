// SPDX-License-Identifier: MIT
#include "backends/backend_selection.hpp"

#include "backends/sway.hpp"
#include "backends/wlroots.hpp"
#include "backends/xorg.hpp"
#include "base/exit.hpp"

#include <string>
#include <utility>

namespace tavo {

bool is_process_running(ProcessRunner& runner, std::string_view name) {
    return !runner.capture({"pidof", std::string(name)}, "Pidof command failed to start").empty();
}

bool is_sway_compositor(const std::optional<std::string>& compositor_name, ProcessRunner& runner) {
    if (compositor_name) {
        return *compositor_name == "sway";
    }
    try {
        return is_process_running(runner, "sway");
    } catch (const FatalError&) {
        // The one probe with a safe answer: a working compositor is used
        // without sway's extras rather than not at all.
        return false;
    }
}

Expected<std::unique_ptr<DisplayBackend>> select_backend(const Settings& settings, ProcessRunner& runner) {
    auto wayland = WlrootsBackend::connect(settings.display);
    if (wayland) {
        if (is_sway_compositor(wayland.value().compositor_name(), runner)) {
            return std::unique_ptr<DisplayBackend>(
                std::make_unique<SwayBackend>(std::move(wayland.value()), settings.disable_keyboard, runner));
        }
        return std::unique_ptr<DisplayBackend>(std::make_unique<WlrootsBackend>(std::move(wayland.value())));
    }
    if (is_process_running(runner, "Xorg") || is_process_running(runner, "X")) {
        return std::unique_ptr<DisplayBackend>(
            std::make_unique<XorgBackend>(runner, settings.touchscreens, settings.display));
    }
    return ErrorText{"Unable to find supported Xorg process or wayland compositor: " + wayland.error() + ".",
                     wayland.error_text().hint};
}

} // namespace tavo
