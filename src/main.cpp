// Start-up order and the one place that turns failures into exit statuses.
#include "accelerometer.hpp"
#include "exit.hpp"
#include "settings.hpp"

#include <csignal>

namespace {

int run(const tavo::Settings& settings) {
    // Backend selection and the rotation loop are not built yet: say so
    // rather than pretend the run succeeded.
    auto paths = tavo::find_accelerometer(settings.device);
    if (!paths) {
        return tavo::report_startup_error(paths.error());
    }
    return tavo::report_startup_error("No display backend is built into this version yet");
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    auto parsed = tavo::parse_command_line(argc, argv);
    if (parsed.exit_status) {
        return *parsed.exit_status;
    }
    auto& settings = *parsed.settings;
    if (!settings) {
        return tavo::report_startup_error(settings.error());
    }
    try {
        return run(settings.value());
    } catch (const tavo::FatalError& error) {
        return tavo::report_fatal_error(error);
    }
}
