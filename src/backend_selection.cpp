#include "backend_selection.hpp"

#include "backends/wlroots.hpp"
#include "backends/xorg.hpp"

#include <string>
#include <utility>

namespace tavo {

namespace {

/// The compositor named by the Wayland environment, as a backend.
Expected<std::unique_ptr<DisplayBackend>> connect_wayland(const std::string& display) {
    auto connected = WlrootsBackend::connect(display);
    if (!connected) {
        return ErrorText{connected.error()};
    }
    return std::unique_ptr<DisplayBackend>(std::make_unique<WlrootsBackend>(std::move(connected.value())));
}

} // namespace

bool is_process_running(ProcessRunner& runner, std::string_view name) {
    return !runner.capture({"pidof", std::string(name)}, "Pidof command failed to start").empty();
}

Expected<std::unique_ptr<DisplayBackend>> select_backend(const Settings& settings, ProcessRunner& runner) {
    auto wayland = connect_wayland(settings.display);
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
