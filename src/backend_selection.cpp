#include "backend_selection.hpp"

#include "backends/xorg.hpp"

#include <string>
#include <utility>

namespace tavo {

Expected<std::unique_ptr<DisplayBackend>> connect_wayland_placeholder() {
    return ErrorText{"Could not connect to wayland socket."};
}

bool is_process_running(ProcessRunner& runner, std::string_view name) {
    return !runner.capture({"pidof", std::string(name)}, "Pidof command failed to start").empty();
}

Expected<std::unique_ptr<DisplayBackend>> select_backend(const Settings& settings, ProcessRunner& runner) {
    auto wayland = connect_wayland_placeholder();
    if (wayland) {
        return wayland;
    }
    if (is_process_running(runner, "Xorg") || is_process_running(runner, "X")) {
        return std::unique_ptr<DisplayBackend>(
            std::make_unique<XorgBackend>(runner, settings.touchscreens, settings.display));
    }
    return ErrorText{"Unable to find supported Xorg process or wayland compositor: " + wayland.error() + "."};
}

} // namespace tavo
